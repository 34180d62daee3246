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
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <string>
#include <tuple>
#include <utility>

namespace {
// What the runner keeps free on the scratch disk for the rest of the system.
constexpr double ScratchReserveBytes = 64.0 * 1024 * 1024;

// The encoder reads and writes through descriptors the runner hands it; the result's own
// name, however long, is only ever given when it is placed.
QString descriptorPath(int fd) {
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// The folder for the private files of a conversion (a result the encoder cannot write in
// place, the pieces of a long file): unnamed files on a local disk of the user's, since a
// whole result can be large and memory would hold all of it. The user's cache folder only
// where that is ours alone (made by us, nobody else may write it or a folder above it: a
// neighbour's link or folder planted there is passed over) and takes unnamed files, else
// /var/tmp, where an unnamed file is as private.
struct ScratchFolder {
    int fd = -1;  // -1 with errno set when there is none
    QString path;
};
ScratchFolder OpenScratchFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString ours = cache + QStringLiteral("/veltrano");
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        QDir().mkdir(ours);  // never through a link: one there already stays as it is
        const int folder = OpenTrustedFolder(QFile::encodeName(ours).constData());
        int probe = folder >= 0 ? MakeUnnamedFileAt(folder) : -1;
        if (probe >= 0) {
            CloseFile(probe);
            return {folder, ours};
        }
        int unusable = folder;
        CloseFile(unusable);
    }
    const QString shared = QStringLiteral("/var/tmp");
    return {OpenFolder(QFile::encodeName(shared).constData()), shared};
}

// The deepest folder of `path` that is there (as a name: a link there counts), and the
// folders below it that are not.
std::pair<QString, QString> SplitAtExistingFolder(const QString& path) {
    QString there = QDir::cleanPath(path), missing;
    while (there != QStringLiteral("/") && there != QStringLiteral(".") &&
           !QFileInfo::exists(there) && !QFileInfo(there).isSymLink()) {
        const qsizetype slash = there.lastIndexOf(u'/');
        const QString name = there.mid(slash + 1);
        missing = missing.isEmpty() ? name : name + u'/' + missing;
        there = slash > 0    ? there.left(slash)
                : slash == 0 ? QStringLiteral("/")
                             : QStringLiteral(".");
    }
    return {there, missing};
}

// An unnamed file there (-1 with errno set), and the folder it is in.
std::pair<int, QString> MakeScratchFile() {
    ScratchFolder folder = OpenScratchFolder();
    const int made = folder.fd >= 0 ? MakeUnnamedFileAt(folder.fd) : -1;
    const int error = errno;
    CloseFile(folder.fd);
    errno = error;
    return {made, folder.path};
}

}  // namespace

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
    // Kept folders are made below the deepest one there, never through a link.
    const auto [there, toMake] = batch.keepsFolders() ? SplitAtExistingFolder(outputFolder_)
                                                      : std::pair{outputFolder_, QString()};
    JudgedFile outputFolder = OpenFolderJudgingLinks(QFile::encodeName(there).constData());
    if (outputFolder.fd >= 0 && !toMake.isEmpty()) {
        const int made = MakeFoldersAt(outputFolder.fd, QFile::encodeName(toMake).toStdString());
        const int error = errno;
        CloseFile(outputFolder.fd);
        outputFolder.fd = made;
        outputFolder.error = error;
    }
    if (batch.keepsFolders() && outputFolder.fd < 0 &&
        (outputFolder.error == ELOOP || outputFolder.error == ENOTDIR)) {
        failure_ = EncodeFailure::OutputFolderTaken;
        detail_ = outputFolder_;
        return;
    }
    result.outputFolder = outputFolder.fd;
    if (outputFolder.refusal == JudgedFile::Refusal::ForeignLink) {
        failure_ = EncodeFailure::OutputForeignLink;
        return;
    }
    if (result.outputFolder < 0) {
        fail(EncodeFailure::CannotWrite, outputFolder.error);
        return;
    }
    // A numbered result replaces nothing, a source least of all.
    result.numbered = batch.numbersResults();
    if (!result.numbered &&
        (batch.sources().contains(result.outputFolder, result.finalName) ||
         IsSameFileAt(request_.source, result.outputFolder, result.finalName.constData()))) {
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
    sourceBytes_ = SizeOfFile(request_.source).value_or(0);
    result.mostBytes = MostResultBytes(batch.profile(), batch.quality(), probed, sourceBytes_);
    // How far the encoder has come, for the time a batch has left; it runs without.
    request_.progressFile = MakeMemoryFile("veltrano-progress");
    // A numbered result's name comes back through it.
    if (result.numbered && request_.progressFile < 0) {
        fail(EncodeFailure::CannotStart, errno);
        return;
    }
    const int written =
        route == ResultFileRoute::CopiedIn ? RunnerFd::PrivateResult : RunnerFd::ResultFile;
    probed_ = probed;
    info_ = EncoderInfo(facts);
    writtenPath_ = descriptorPath(written);
    request_.arguments = EncoderArguments(descriptorPath(RunnerFd::Source), writtenPath_, probed,
                                          batch.profile(), batch.quality(), info_);
}

int EncodeJob::splitInto(int mostPieces, const ConversionBatch& batch) {
    // Only frames that keep a steady rate without gaps are each taken as the next, which a
    // piece's encoder does as the whole file's; shorter pieces gain less than the steps cost.
    constexpr double LeastPieceSeconds = 20;
    const ProbeFacts& source = probed_;
    if (!source.streamsLearnt || source.videoStream < 0 || !source.rateLearnt ||
        source.timing != ProbeFacts::Timing::Steady || batch.proberPath().isEmpty())
        return 1;
    const int pieces = std::min(
        {mostPieces, PieceFd::MostPieces, int(std::min(source.seconds / LeastPieceSeconds, 1e3))});
    if (pieces < 2) return 1;
    ScratchFolder scratch = OpenScratchFolder();
    if (scratch.fd < 0) return 1;
    // The pieces as cut take about the source's room, then the encoded ones and their join
    // twice the result's.
    const double needed =
        double(sourceBytes_) +
        2.0 * ExpectedResultBytes(batch.profile(), batch.quality(), source, sourceBytes_);
    const double free = double(RoomOnDiskOf(scratch.fd).value_or(~0ULL));
    if (free < needed + ScratchReserveBytes) {
        notSplit_ = QStringLiteral(
                        "converted on one core: %1 has %2 MB free, and its pieces need about "
                        "%3 MB")
                        .arg(scratch.path)
                        .arg(std::llround(free / 1e6))
                        .arg(std::llround((needed + ScratchReserveBytes) / 1e6));
        CloseFile(scratch.fd);
        return 1;
    }
    PieceSteps& steps = request_.pieces;
    steps.pieces = pieces;
    steps.scratchFolder = scratch.fd;
    steps.splitProgram = batch.proberPath();
    for (const std::string& word : SplitArguments(pieces, FrameStep(batch.profile(), source)))
        steps.split << QString::fromStdString(word);
    const PieceArguments arguments = EncoderPieceArguments(writtenPath_, source, batch.profile(),
                                                           batch.quality(), pieces, info_);
    steps.piece = arguments.piece;
    steps.sound = arguments.sound;
    steps.join = arguments.join;
    steps.mux = arguments.mux;
    return pieces;
}

QString EncodeJob::describeBound() const {
    return QStringLiteral("its result grew past %1 MB, more than a %2-second source can need")
        .arg(std::llround(request_.result.mostBytes / 1e6))
        .arg(std::max(1L, std::lround(sourceSeconds_)));
}

QString EncodeJob::placedPath() const {
    uint32_t length = 0;
    if (!request_.result.numbered || request_.progressFile < 0 ||
        !ReadAt(request_.progressFile, ProgressBytes, &length, PlacedNameBytes) || length == 0 ||
        length > 4096)
        return {};
    QByteArray name(qsizetype(length), Qt::Uninitialized);
    if (!ReadAt(request_.progressFile, ProgressBytes + PlacedNameBytes, name.data(), length))
        return {};
    const QString folder = outputFolder_ == QStringLiteral(".") ? QString() : outputFolder_;
    return folder + QFile::decodeName(name);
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
    CloseFile(request_.pieces.scratchFolder);
}
