#include "SourceTrash.h"

#include "EncodeFailure.h"

#include "ConversionBatch.h"
#include "engine/helpers/StreamProbe.h"
#include "engine/system/TrustedPaths.h"
#include "files/AviFiles.h"
#include "files/FileIdentity.h"
#include "files/OpenFiles.h"
#include "files/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cmath>

namespace {
constexpr double MostTimeApart = 0.2;  // seconds between the source's and the result's
// The longest name the trash can keep a record of: "NAME-NNNN.trashinfo" must stay within a
// file name's 255 bytes.
constexpr qsizetype MostTrashedNameBytes = 255 - qsizetype(sizeof ".trashinfo") - 8;

// A file opened for reading as a regular file, never through a link, and closed with this.
struct OpenedFile {
    explicit OpenedFile(const QString& path)
        : fd(OpenRegularFileForReading(QFile::encodeName(path).constData())) {}
    ~OpenedFile() { CloseFile(fd); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int fd;
};
}  // namespace

SourceTrash::SourceTrash(const ConversionBatch& batch, const QStringList& sources) : batch_(batch) {
    for (const QString& source : sources) ++usesLeft_[source];
}

QString SourceTrash::done(const QString& source, Use use, const QString& result) {
    if (use == Use::Converted) resultOf_[source] = result;
    if (use == Use::NotTrashed) kept_[source] = true;
    if (--usesLeft_[source] > 0 || kept_.value(source) || !resultOf_.contains(source)) return {};
    return trashIfFaithful(source, resultOf_.value(source));
}

QString SourceTrash::trashIfFaithful(const QString& source, const QString& result) const {
    const OpenedFile original(source);
    if (original.fd < 0)
        return QStringLiteral("left in place: it could not be opened again to be checked");
    if (!IsOwnedByThisUser(original.fd))
        return QStringLiteral("left in place: it belongs to another user");
    const OpenedFile converted(result);
    if (converted.fd < 0 || !IsCompleteAvi(converted.fd))
        return QStringLiteral("left in place: its result is no complete AVI");
    // A result someone else put in its place proves nothing about the source.
    if (!IsOwnedByThisUser(converted.fd))
        return QStringLiteral("left in place: its result belongs to another user");
    const ProbeFacts in = batch_.countFrames(original.fd);
    // Why no count tells anything: the batch was stopped, or the probe is of another version.
    const auto noCount = [](const ProbeFacts& count) -> QString {
        if (count.verdict == ProbeFacts::Verdict::Stopped)
            return QStringLiteral("left in place: the batch was stopped");
        if (count.verdict == ProbeFacts::Verdict::AnotherVersion)
            return QStringLiteral("left in place: ") +
                   DescribeFailure(EncodeFailure::HelperUpdated, 0);
        return {};
    };
    if (const QString why = noCount(in); !why.isEmpty()) return why;
    if (in.verdict != ProbeFacts::Verdict::Media || in.frames < 0)
        return QStringLiteral("left in place: its frames could not be counted (%1)")
            .arg(in.reason.empty() ? QStringLiteral("the reader gave no count")
                                   : QString::fromStdString(in.reason));
    const ProbeFacts out = batch_.countFrames(converted.fd);
    if (const QString why = noCount(out); !why.isEmpty()) return why;
    if (out.verdict != ProbeFacts::Verdict::Media || out.frames < 0)
        return QStringLiteral("left in place: its result's frames could not be counted");
    if (out.frames != in.frames)
        return QStringLiteral("left in place: its result holds %1 of its %2 frames")
            .arg(out.frames)
            .arg(in.frames);
    if (!(std::abs(out.framesSeconds - in.framesSeconds) <= MostTimeApart))  // NaN: apart
        return QStringLiteral("left in place: its result plays %1 s, the source %2 s")
            .arg(out.framesSeconds, 0, 'f', 2)
            .arg(in.framesSeconds, 0, 'f', 2);
    // The name still leads to the file that was checked, in a folder judged as it is opened.
    const QFileInfo place(source);
    const QByteArray name = QFile::encodeName(place.fileName());
    JudgedFile folder = OpenFolderJudgingLinks(QFile::encodeName(place.path()).constData());
    const auto closeFolder = qScopeGuard([&] { CloseFile(folder.fd); });
    const std::optional<FileIdentity> checked = IdentityOf(original.fd);
    if (folder.fd < 0 || !checked ||
        IdentityAt(folder.fd, name.constData(), Links::NotFollowed) != checked)
        return QStringLiteral("left in place: it changed while it was checked");
    if (name.size() > MostTrashedNameBytes)
        return QStringLiteral("left in place: its name is too long for the trash to keep");
    // The home trash is made where it is missing, in a data folder made where that is.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(data);
    const std::string stayed = MoveToTrash(
        folder.fd, name.toStdString(), QFile::encodeName(place.absoluteFilePath()).toStdString(),
        QFile::encodeName(data).toStdString());
    if (!stayed.empty()) return QStringLiteral("left in place: ") + QString::fromStdString(stayed);
    return {};
}
