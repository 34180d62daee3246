#include "FailureLog.h"

#include "engine/base/PrintableText.h"
#include "engine/system/Environment.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Creates the folders of a path that are missing, private to the user.
bool makeFolders(const QByteArray& folder) {
    for (qsizetype slash = folder.indexOf('/', 1); slash != -1;
         slash = folder.indexOf('/', slash + 1))
        if (::mkdir(folder.left(slash).constData(), 0700) != 0 && errno != EEXIST) return false;
    return ::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST;
}

// The log opened for appending; never through a link, never anything but a regular file.
int openLog(const QByteArray& path) {
    const int fd =
        ::open(path.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool FailureLog::isFull(int fd, qint64 adding) const {
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size + adding > limit_;
}

// Makes the full log open as `fd` the older copy. Two programs may find it full at once:
// the lock makes them take turns, and the second, seeing that the name no longer holds
// the file it measured, leaves the first one's fresh log alone.
void FailureLog::rotate(const QByteArray& path, int fd, qint64 adding) const {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held, named;
    const bool stillOurs = ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
                           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    // Where the older copy cannot be replaced (a folder in its place), the log starts
    // afresh instead, so it never grows past its bound.
    if (stillOurs && isFull(fd, adding) &&
        ::rename(path.constData(), (path + ".1").constData()) != 0)
        (void)!::ftruncate(fd, 0);
    ::flock(fd, LOCK_UN);
}

QString FailureLog::defaultFilePath(const Environment& environment) {
    QString state = environment.variable(QStringLiteral("XDG_STATE_HOME"));
    if (!state.startsWith(u'/')) {
        const QString home = environment.variable(QStringLiteral("HOME"));
        if (!home.startsWith(u'/')) return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/veltrano/failures.log");
}

FailureLog::FailureLog(QString filePath, qint64 limit)
    : filePath_(std::move(filePath)), limit_(limit) {}

void FailureLog::record(const QString& source, const QString& reason,
                        const QStringList& outputLines) {
    if (filePath_.isEmpty()) return;
    QString entry = QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' +
                    PrintableText(source) + QStringLiteral("\n  ") + PrintableText(reason) + u'\n';
    for (const QString& line : outputLines)
        entry += QStringLiteral("  | ") + PrintableText(line) + u'\n';
    const QByteArray bytes = entry.toUtf8();

    const QByteArray path = QFile::encodeName(filePath_);
    if (!makeFolders(path.left(path.lastIndexOf('/')))) return;
    int fd = openLog(path);
    if (fd >= 0 && isFull(fd, bytes.size())) {
        rotate(path, fd, bytes.size());
        ::close(fd);
        fd = openLog(path);
    }
    if (fd < 0) return;
    // One write per entry: entries from two windows appending at once do not interleave.
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), bytes.size());
    ::close(fd);
}

void FailureLog::recordForeignLinks(const QString& folder,
                                    const QList<FileSystem::LeftOut>& entries) {
    constexpr qsizetype NamesShown = 5;
    QStringList names;
    for (const FileSystem::LeftOut& entry : entries)
        if (entry.foreignLink) names.append(entry.name);
    names.sort(Qt::CaseInsensitive);  // the folder's order, not the disk's
    if (names.size() == 1) {
        record(FileSystem::LeftOut{names.first(), {}}.pathIn(folder), FileSystem::ForeignLinkReason,
               {});
    } else if (names.size() > 1) {
        const qsizetype count = names.size(), more = count - NamesShown;
        if (more > 0) names.resize(NamesShown);
        record(folder,
               QStringLiteral("%1 links another user put there, not followed: %2%3")
                   .arg(count)
                   .arg(names.join(QStringLiteral(", ")),
                        more > 0 ? QStringLiteral(" and %1 more").arg(more) : QString()),
               {});
    }
}
