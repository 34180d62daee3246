#include "EncodeJob.h"

#include "ConversionBatch.h"
#include "ResultWarnings.h"
#include "SourceIdentities.h"
#include "StagedEncoder.h"
#include "engine/base/PathRoutines.h"
#include "engine/helpers/StreamProbe.h"
#include "engine/system/TrustedPaths.h"
#include "files/FileIdentity.h"
#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <string>
#include <tuple>
#include <utility>

namespace {
// The encoder reads and writes through descriptors the runner hands it; the result's own
// name, however long, is only ever given when it is placed.
QString descriptorPath(int fd) {
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// An unnamed file on a local disk of the user's: a whole result can be large, and memory
// would hold all of it. In the user's cache folder only where that is ours alone (made by
// us, nobody else may write it or a folder above it: a neighbour's link or folder planted
// there is passed over), else in /var/tmp, where an unnamed file is as private. Answers the
// file (-1 with errno set) and the folder it is in.
std::pair<int, QString> MakeScratchFile() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString ours = cache + QStringLiteral("/veltrano");
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        QDir().mkdir(ours);  // never through a link: one there already stays as it is
        int folder = OpenTrustedFolder(QFile::encodeName(ours).constData());
        const int made = folder >= 0 ? MakeUnnamedFileAt(folder) : -1;
        CloseFile(folder);
        if (made >= 0) return {made, ours};
    }
    const QString shared = QStringLiteral("/var/tmp");
    int folder = OpenFolder(QFile::encodeName(shared).constData());
    const int made = folder >= 0 ? MakeUnnamedFileAt(folder) : -1;
    const int error = errno;
    CloseFile(folder);
    errno = error;
    return {made, shared};
}

// How the encoder reads `source`: with libavformat and the demuxer the probe found, as the
// probe read it (the encoder's own ASF reader never hands over a file's last video frame and
// sound packet), and the streams the probe measured, not the encoder's own pick. Where
// libavformat could not read the streams, the encoder's own readers are left to try.
QStringList ReaderOptions(const ProbeFacts& source) {
    if (!source.streamsLearnt) return {};
    const bool steady = source.rateLearnt && source.timing == ProbeFacts::Timing::Steady;
    QStringList demuxerOptions;
    if (!source.demuxer.empty())
        demuxerOptions << QStringLiteral("format=") + QString::fromStdString(source.demuxer);
    // Frames that follow each other at the rate given are each taken as the next: placed by
    // their times, a frame the decoder hands over late (with B-frames) would be taken for a
    // missing one, leaving an empty place at the start and pushing the last one out. Others
    // are placed by their own times, which the encoder follows where the reader states no
    // rate: the one before is repeated in a gap, and one that comes too soon may go.
    if (!steady) demuxerOptions << QStringLiteral("o=fpsprobesize=0");
    QStringList options{QStringLiteral("-demuxer"), QStringLiteral("lavf")};
    if (!demuxerOptions.isEmpty())
        options << QStringLiteral("-lavfdopts") << demuxerOptions.join(u':');
    if (source.videoStream >= 0)
        options << QStringLiteral("-vid") << QString::number(source.videoStream);
    if (source.audioStream >= 0)
        options << QStringLiteral("-aid") << QString::number(source.audioStream);
    if (steady) options << QStringLiteral("-noskip");
    return options;
}
}  // namespace

QStringList EncoderArguments(const QString& sourcePath, const QString& outputPath,
                             const ProbeFacts& source, EncodeProfile profile, EncodeQuality quality,
                             const QString& info) {
    QStringList arguments{sourcePath};
    arguments << ReaderOptions(source)
              << EncoderProfileOptions(profile, quality, source)
              // No A-V sync correction: with copied audio the encoder's audio clock is the
              // bytes read over the stream's declared byte rate, which Windows encoders
              // often state a little off; following it drops and repeats frames until the
              // picture drifts from the sound. Each frame keeps its own time stamp instead.
              << QStringLiteral("-mc") << QStringLiteral("0") << QStringLiteral("-o") << outputPath;
    if (!info.isEmpty()) arguments << QStringLiteral("-info") << info;
    return arguments;
}

QString EncoderInfo(const AsfFacts& facts) {
    constexpr qsizetype MostBytes = 512;
    QStringList fields;
    const std::pair<const char*, const QString*> tags[] = {{"name", &facts.title},
                                                           {"artist", &facts.author},
                                                           {"copyright", &facts.copyright},
                                                           {"comment", &facts.description}};
    for (const auto& [tag, text] : tags) {
        QString value = *text;
        for (QChar& character : value)
            if (character.category() == QChar::Other_Control) character = u' ';
        // Cut once, at the last whole character within the limit; the length the encoder
        // reads is that of the very bytes it is given.
        QByteArray bytes = value.trimmed().toUtf8();
        if (bytes.size() > MostBytes) {
            qsizetype cut = MostBytes;
            while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80) --cut;  // inside a character
            bytes.truncate(cut);
        }
        if (bytes.isEmpty()) continue;
        fields.append(QLatin1String(tag) + u'=' + u'%' + QString::number(bytes.size()) + u'%' +
                      QString::fromUtf8(bytes));
    }
    return fields.join(u':');
}

EncodeJob::EncodeJob(const ConversionBatch& batch, const QString& source, const QString& output) {
    const StagedEncoder& encoder = batch.encoder();
    request_.program = encoder.path();
    request_.programFile = encoder.descriptor();
    request_.result.placedList = batch.placedResultList();
    prepare(batch, source, output);
}

void EncodeJob::prepare(const ConversionBatch& batch, const QString& source,
                        const QString& output) {
    if (!batch.encoder().isValid()) {  // staging failed: nothing is started
        failure_ = EncodeFailure::CannotStart;
        return;
    }
    // Only a regular file is opened, and a link only when no one else could have put it
    // there (judged as it is followed, so the file opened is the one judged).
    const JudgedFile judged = OpenRegularFileJudgingLinks(QFile::encodeName(source).constData());
    request_.source = judged.fd;
    switch (judged.refusal) {
        case JudgedFile::Refusal::None:
            break;
        case JudgedFile::Refusal::ForeignLink:
            failure_ = EncodeFailure::SourceForeignLink;
            return;
        case JudgedFile::Refusal::NotRegular:
            failure_ = EncodeFailure::SourceNotRegular;
            return;
        case JudgedFile::Refusal::SystemError:
            fail(EncodeFailure::SourceUnreadable, judged.error);
            return;
    }
    // Its dates as they are before anything reads it (reading moves the access time).
    if (batch.keepsDates()) {
        if (const std::optional<FileTimes> times = TimesOf(request_.source)) {
            request_.result.accessed = QByteArray::fromStdString(times->accessed);
            request_.result.modified = QByteArray::fromStdString(times->modified);
        }
    }
    // What a protected file decodes to is noise: it never reaches the encoder.
    const AsfFacts facts = ReadAsfFacts(request_.source);
    if (facts.isProtected) {
        failure_ = EncodeFailure::SourceProtected;
        return;
    }
    // Nor does anything that is no media container: a playlist or a script would have the
    // encoder open what it names.
    const ProbeFacts probed = batch.probe(request_.source);
    if (probed.verdict == ProbeFacts::Verdict::NotAVideo ||
        probed.verdict == ProbeFacts::Verdict::Unreadable) {
        fail(probed.verdict == ProbeFacts::Verdict::NotAVideo ? EncodeFailure::NotAVideo
                                                              : EncodeFailure::ReaderFailed,
             probed.systemError);
        detail_ = QString::fromStdString(probed.reason);
        return;
    }
    if (probed.verdict == ProbeFacts::Verdict::Stopped) {
        failure_ = EncodeFailure::Stopped;
        return;
    }
    if (probed.verdict == ProbeFacts::Verdict::AnotherVersion) {
        failure_ = EncodeFailure::HelperUpdated;
        return;
    }
    if (const QString lacking = WhatProfileLacks(batch.profile(), probed); !lacking.isEmpty()) {
        failure_ = EncodeFailure::OutsideProfile;
        detail_ = lacking;
        return;
    }

    ResultFile& result = request_.result;
    const QString folder = GetParentFolder(output);
    outputFolder_ = folder.isEmpty() ? QStringLiteral(".") : folder;
    result.finalName = QFile::encodeName(GetFileNamePart(output));
    // Every link on the way is judged as for a source, now, as the file starts: someone who
    // may write a folder on the way could have swapped one in at any time in the batch.
    const JudgedFile outputFolder =
        OpenFolderJudgingLinks(folder.isEmpty() ? "." : QFile::encodeName(folder).constData());
    result.outputFolder = outputFolder.fd;
    if (outputFolder.refusal == JudgedFile::Refusal::ForeignLink) {
        failure_ = EncodeFailure::OutputForeignLink;
        return;
    }
    if (result.outputFolder < 0) {
        fail(EncodeFailure::CannotWrite, outputFolder.error);
        return;
    }
    if (batch.sources().contains(result.outputFolder, result.finalName) ||
        IsSameFileAt(request_.source, result.outputFolder, result.finalName.constData())) {
        failure_ = EncodeFailure::WouldReplaceSource;
        return;
    }
    std::string hiddenName;
    ResultFileRoute route;
    result.file = MakeResultFile(result.outputFolder, hiddenName, route);
    result.hiddenName = QByteArray::fromStdString(hiddenName);
    if (result.file < 0) {
        if (errno == EPERM)
            failure_ = EncodeFailure::CannotNameInFolder;
        else
            fail(EncodeFailure::CannotWrite, errno);
        return;
    }
    // Where the encoder cannot open the result file again, it writes a file of this
    // program's instead, that the runner copies in: nothing in the output folder, not even a
    // name, is ever handed to the encoder.
    if (route == ResultFileRoute::CopiedIn) {
        std::tie(result.privateFile, privateFolder_) = MakeScratchFile();
        if (result.privateFile < 0) {
            fail(EncodeFailure::NoPrivateFile, errno);
            return;
        }
    }
    // A result has a bound: an encoder taken over cannot fill the disk.
    sourceSeconds_ = probed.seconds;
    result.mostBytes = MostResultBytes(batch.profile(), batch.quality(), probed,
                                       SizeOfFile(request_.source).value_or(0));
    // How far the encoder has come, for the time a batch has left; it runs without.
    request_.progressFile = MakeMemoryFile("veltrano-progress");
    const int written =
        route == ResultFileRoute::CopiedIn ? RunnerFd::PrivateResult : RunnerFd::ResultFile;
    request_.arguments =
        EncoderArguments(descriptorPath(RunnerFd::Source), descriptorPath(written), probed,
                         batch.profile(), batch.quality(), EncoderInfo(facts));
}

QString EncodeJob::describeBound() const {
    return QStringLiteral("its result grew past %1 MB, more than a %2-second source can need")
        .arg(std::llround(request_.result.mostBytes / 1e6))
        .arg(std::max(1L, std::lround(sourceSeconds_)));
}

double EncodeJob::encodedSeconds() const {
    char value[ProgressBytes];
    if (request_.progressFile < 0 || !ReadAt(request_.progressFile, 0, value, ProgressBytes))
        return 0;
    double seconds;
    std::memcpy(&seconds, value, ProgressBytes);
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void EncodeJob::fail(EncodeFailure failure, int errorNumber) {
    failure_ = failure;
    errorNumber_ = errorNumber;
}

EncodeJob::~EncodeJob() {
    // The runner has placed the file or removed its stand-in; this is for a runner that
    // never started.
    ResultFile& result = request_.result;
    if (result.file >= 0) {
        RemoveHiddenFile(result.outputFolder, result.hiddenName.toStdString(), result.file);
        CloseFile(result.file);
    }
    CloseFile(result.privateFile);
    CloseFile(result.outputFolder);
    CloseFile(request_.source);
    CloseFile(request_.progressFile);
}
