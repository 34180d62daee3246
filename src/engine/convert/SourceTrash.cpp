#include "SourceTrash.h"

#include "ConversionBatch.h"
#include "engine/system/StreamProbe.h"
#include "files/AviFiles.h"
#include "files/FileIdentity.h"
#include "files/OpenFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

namespace {
constexpr double MostTimeApart = 0.2;  // seconds between the source's and the result's
// The longest name the trash can keep a record of: "NAME (N).trashinfo" must stay within a
// file name's 255 bytes (Qt tries ever larger N for ever where it cannot).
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
// Whether `path` is in a trash's "files" folder: the home trash, or one at the top of a disk
// (".Trash/UID" or ".Trash-UID").
bool IsInATrash(const QString& path) {
    static const QRegularExpression trash(
        QStringLiteral("/(Trash|\\.Trash/[0-9]+|\\.Trash-[0-9]+)/files/[^/]+$"));
    return trash.match(path).hasMatch();
}
// The trash's record of `source`, trashed to `trashed`, with its path escaped as in URLs, as
// freedesktop.org's trash format has it: Qt before 6.8 writes it as it is, and a name with
// a line break in it would leave the file manager a record it cannot restore from. A record
// Qt escaped itself is left as it is.
void EscapeRecordedPath(const QString& trashed, const QString& source) {
    const QFileInfo files(trashed);
    QFile record(files.dir().path() + QStringLiteral("/../info/") + files.fileName() +
                 QStringLiteral(".trashinfo"));
    if (!record.open(QIODevice::ReadWrite)) return;
    QByteArray text = record.readAll();
    const qsizetype path = text.indexOf("\nPath=");
    const qsizetype date = text.lastIndexOf("\nDeletionDate=");
    if (path < 0 || date < path) return;
    const qsizetype from = path + qsizetype(sizeof "\nPath=") - 1;
    const QByteArray recorded = text.mid(from, date - from);
    if (recorded != QFile::encodeName(QFileInfo(source).absoluteFilePath())) return;
    text.replace(from, date - from, QUrl::toPercentEncoding(recorded, "/"));
    record.resize(0);
    record.seek(0);
    record.write(text);
}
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
    const ProbedSource in = batch_.countFrames(original.fd);
    if (in.verdict != ProbedSource::Verdict::MediaContainer || in.frames < 0)
        return QStringLiteral("left in place: its frames could not be counted (%1)")
            .arg(in.reason.isEmpty() ? QStringLiteral("the reader gave no count") : in.reason);
    const ProbedSource out = batch_.countFrames(converted.fd);
    if (out.verdict != ProbedSource::Verdict::MediaContainer || out.frames < 0)
        return QStringLiteral("left in place: its result's frames could not be counted");
    if (out.frames != in.frames)
        return QStringLiteral("left in place: its result holds %1 of its %2 frames")
            .arg(out.frames)
            .arg(in.frames);
    if (std::abs(out.framesSeconds - in.framesSeconds) > MostTimeApart)
        return QStringLiteral("left in place: its result plays %1 s, the source %2 s")
            .arg(out.framesSeconds, 0, 'f', 2)
            .arg(in.framesSeconds, 0, 'f', 2);
    // The name still leads to the file that was checked.
    const std::optional<FileIdentity> checked = IdentityOf(original.fd);
    if (!checked ||
        IdentityOfPath(QFile::encodeName(source).constData(), Links::NotFollowed) != checked)
        return QStringLiteral("left in place: it changed while it was checked");
    if (QFile::encodeName(QFileInfo(source).fileName()).size() > MostTrashedNameBytes)
        return QStringLiteral("left in place: its name is too long for the trash to keep");
    // The home trash is made where it is missing: without the data folder it lives in,
    // Qt would make "files" and "info" in the working folder instead.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(source);
    if (!file.moveToTrash())
        return QStringLiteral("left in place: it could not be moved to the trash (%1)")
            .arg(file.errorString());
    if (!IsInATrash(file.fileName())) {
        QFile::rename(file.fileName(), source);  // back from where no file manager looks
        return QStringLiteral("left in place: no trash could be found for it");
    }
    EscapeRecordedPath(file.fileName(), source);
    return {};
}
