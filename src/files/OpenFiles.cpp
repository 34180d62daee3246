/*
 * Opens, makes, inspects, reads and writes files through descriptors, reporting failure as -1,
 * false or an empty optional. Every descriptor made here is close-on-exec, so a program started
 * later does not inherit it, and the caller must close what it is handed. Reads go by offset and
 * leave the file position alone, while WriteAll writes at the position and moves it.
 */
#include "OpenFiles.h"

#include "PathInFolder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

int OpenRegularFileAt(int folder, const char* name, int flags, mode_t mode, struct stat* info) {
    const PathInFolder at(folder, name);
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open before fstat can turn it
    // down; O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::openat(at.folder(), at.name(),
                      flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    struct stat own;
    struct stat& status = info ? *info : own;
    if (fd < 0) return -1;
    const bool looked = ::fstat(fd, &status) == 0;
    if (!looked || !S_ISREG(status.st_mode)) {
        // Saved because closing may overwrite errno. openJudgingLinks relies on EINVAL to tell a
        // wrong kind of file from a system error.
        const int error = looked ? EINVAL : errno;
        CloseFile(fd);
        errno = error;
    }
    return fd;
}

int OpenForReading(const char* path) {
    const PathInFolder at(AT_FDCWD, path);
    return ::openat(at.folder(), at.name(), O_RDONLY | O_CLOEXEC);
}

int OpenRegularFileForReading(const char* path) {
    return OpenRegularFileAt(AT_FDCWD, path, O_RDONLY);
}

int MakeMemoryFile(const char* name) {
    return ::memfd_create(name, MFD_CLOEXEC);
}

int MakeFoldersAt(int folder, const std::string& relative) {
    // Works on a duplicate, so the loop can close each folder it leaves while the caller's stays
    // open. An empty path returns this duplicate.
    int at = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    for (size_t start = 0; at >= 0 && start < relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string name = relative.substr(start, end - start);
        // For "a//b/" the names are "a", "" and "b"; the empty one is skipped, and the last slash
        // puts start at the size, ending the loop.
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {  // never above where it started
            ::close(at);
            errno = EACCES;
            return -1;
        }
        // A name that exists already is accepted here; the open below then fails if it is a link
        // or no folder. Folders made before a failure stay.
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(at);
            errno = error;
            return -1;
        }
        const int next =
            ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(at);
        errno = error;
        at = next;
    }
    return at;
}

int MakeUnnamedFileAt(int folder) {
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int OpenFolder(const char* path) {
    const PathInFolder at(AT_FDCWD, path);
    return ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool StatAt(int folder, const char* name, struct stat& info, Links links) {
    const PathInFolder at(folder, name);
    return ::fstatat(at.folder(), at.name(), &info,
                     links == Links::NotFollowed ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

std::optional<FileTimes> TimesOf(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    auto text = [](const struct timespec& time) {
        char buffer[48];
        // Nanoseconds are padded to nine digits: 5 s and 40 ns give "5.000000040", not "5.40".
        std::snprintf(buffer, sizeof buffer, "%lld.%09ld", (long long)time.tv_sec, time.tv_nsec);
        return std::string(buffer);
    };
    return FileTimes{text(info.st_atim), text(info.st_mtim)};
}

std::optional<long long> SizeOfFile(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return (long long)info.st_size;
}

bool KeepAccessTime(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Linux grants O_NOATIME only to the file's owner or a privileged process, so false is an
    // ordinary answer for someone else's file.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NOATIME) == 0;
}

EntryKind KindOf(const char* path) {
    struct stat info;
    if (!StatAt(AT_FDCWD, path, info, Links::Followed))
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
    if (S_ISREG(info.st_mode)) return EntryKind::RegularFile;
    return S_ISDIR(info.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

ssize_t ReadUpTo(int fd, off_t at, void* buffer, size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes + got, size - got, at + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file: the count so far is returned, so a short result is no error here, but
        // ReadAt turns it into false.
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

bool ReadAt(int fd, off_t at, void* buffer, size_t size) {
    return ReadUpTo(fd, at, buffer, size) == ssize_t(size);
}

bool WriteAll(int fd, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const char*>(buffer);
    for (size_t put = 0; put < size;) {
        const ssize_t wrote = ::write(fd, bytes + put, size - put);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        put += size_t(wrote);
    }
    return true;
}

bool SyncFolder(const char* path) {
    int fd = OpenFolder(path);
    // EINVAL: a file system that cannot flush folders.
    const bool synced = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
    CloseFile(fd);
    return synced;
}

// Takes the descriptor by reference and leaves -1 in it, so a second call does nothing.
void CloseFile(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool IsOwnedByThisUser(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
}
