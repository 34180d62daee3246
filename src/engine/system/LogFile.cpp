#include "LogFile.h"

#include "files/FileIdentity.h"
#include "files/OpenFiles.h"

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

int openLog(const QByteArray& path) {
    return OpenRegularFileAt(AT_FDCWD, path.constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
}

bool isFull(int fd, qint64 adding, qint64 limit) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size + adding > limit;
}

// Makes the full log open as `fd` the older copy. Two programs may find it full at once:
// the lock makes them take turns, and the second, seeing that the name no longer holds
// the file it measured, leaves the first one's fresh log alone.
void rotate(const QByteArray& path, int fd, qint64 adding, qint64 limit) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Where the older copy cannot be replaced (a folder in its place), the log starts
    // afresh instead, so it never grows past its bound.
    if (IsSameFileAt(fd, AT_FDCWD, path.constData()) && isFull(fd, adding, limit) &&
        ::rename(path.constData(), (path + ".1").constData()) != 0)
        (void)!::ftruncate(fd, 0);
    ::flock(fd, LOCK_UN);
}
}  // namespace

bool AppendToLog(const QByteArray& path, const QByteArray& entry, qint64 limit) {
    if (!makeFolders(path.left(path.lastIndexOf('/')))) return false;
    int fd = openLog(path);
    if (fd >= 0 && isFull(fd, entry.size(), limit)) {
        rotate(path, fd, entry.size(), limit);
        CloseFile(fd);
        fd = openLog(path);
    }
    const bool written =
        fd >= 0 && ::write(fd, entry.constData(), size_t(entry.size())) == entry.size();
    CloseFile(fd);
    return written;
}
