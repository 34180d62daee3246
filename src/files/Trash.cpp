#include "Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {
// A descriptor closed with its holder.
struct Folder {
    explicit Folder(int fd = -1) : fd(fd) {}
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    Folder(Folder&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Folder& operator=(Folder&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    int fd;
};

int OpenFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether `fd` is a folder of this user's that nobody else may write.
bool IsOwnFolder(int fd) {
    struct stat info;
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder `name` of `parent`, made (0700) where it is missing; never through a link, and
// only where it is the user's alone.
Folder OwnFolder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return Folder();
    Folder folder(OpenFolderAt(parent, name));
    return IsOwnFolder(folder.fd) ? std::move(folder) : Folder();
}

// The top folder of the disk `folder` is on: the highest one above it on the same device.
Folder TopFolderOf(int folder) {
    Folder top(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    struct stat here;
    if (top.fd < 0 || ::fstat(top.fd, &here) != 0) return Folder();
    for (;;) {
        Folder parent(::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        if (parent.fd < 0 || ::fstat(parent.fd, &above) != 0) return Folder();
        if (above.st_dev != here.st_dev || above.st_ino == here.st_ino) return top;
        top = std::move(parent);
        here = above;
    }
}

// The disk's trash for this user, as the trash format has it.
Folder TopTrash(int top) {
    const std::string uid = std::to_string(::geteuid());
    struct stat shared;
    if (::fstatat(top, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        const Folder trash(OpenFolderAt(top, ".Trash"));
        struct stat opened;
        if (trash.fd >= 0 && ::fstat(trash.fd, &opened) == 0 && (opened.st_mode & S_ISVTX)) {
            Folder own = OwnFolder(trash.fd, uid.c_str());
            if (own.fd >= 0) return own;
        }
    }
    return OwnFolder(top, (".Trash-" + uid).c_str());
}

// As URLs have it, the separators kept: one line, whatever bytes the name holds.
std::string PercentEncoded(const std::string& path) {
    std::string encoded;
    for (const unsigned char byte : path) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
        encoded += plain ? std::string(1, char(byte)) : std::string(escaped);
    }
    return encoded;
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    ::localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += size_t(put);
    }
    return true;
}

// Moves `name` into `files` under the first free name ("NAME", "NAME-0001", ...), its record
// in `info` first.
std::string MoveInto(int folder, const std::string& name, int files, int info,
                     const std::string& recorded) {
    constexpr int MostTries = 9999;
    for (int tries = 0; tries <= MostTries; ++tries) {
        char suffix[8] = {};
        if (tries > 0) std::snprintf(suffix, sizeof suffix, "-%04d", tries);
        const std::string trashed = name + suffix;
        const std::string record = trashed + ".trashinfo";
        const int fd = ::openat(info, record.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return "its record could not be made in the trash";
        const bool written = WriteAll(fd, "[Trash Info]\nPath=" + PercentEncoded(recorded) +
                                              "\nDeletionDate=" + Now() + "\n") &&
                             ::fsync(fd) == 0;
        ::close(fd);
        if (written) {
            // Nothing in the way is replaced; the folder is the user's alone, so a name found
            // free stays free where the disk cannot promise it.
            int moved = ::renameat2(folder, name.c_str(), files, trashed.c_str(), RENAME_NOREPLACE);
            if (moved != 0 && errno == EINVAL &&
                ::faccessat(files, trashed.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                moved = ::renameat(folder, name.c_str(), files, trashed.c_str());
            if (moved == 0) return {};
        }
        const int error = errno;
        ::unlinkat(info, record.c_str(), 0);
        if (written && error == EEXIST) continue;
        return written ? "it could not be moved to the trash" : "its record could not be written";
    }
    return "the trash holds too many files of its name";
}
}  // namespace

std::string MoveToTrash(int folder, const std::string& name, const std::string& path,
                        const std::string& dataFolder) {
    struct stat source;
    if (::fstatat(folder, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return "it could not be found again";
    std::string recorded = path;
    Folder trash;
    struct stat data;
    const Folder home(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (home.fd >= 0 && ::fstat(home.fd, &data) == 0 && data.st_dev == source.st_dev) {
        trash = OwnFolder(home.fd, "Trash");
    } else {
        // A disk's own trash records the path from the disk's top, which stays right
        // wherever the disk is mounted next.
        const Folder top = TopFolderOf(folder);
        if (top.fd >= 0) trash = TopTrash(top.fd);
        char topPath[64];
        std::snprintf(topPath, sizeof topPath, "/proc/self/fd/%d", top.fd);
        char resolved[4096];
        const ssize_t length = ::readlink(topPath, resolved, sizeof resolved - 1);
        const std::string topName(resolved, length > 0 ? size_t(length) : 0);
        if (length > 0 && path.compare(0, topName.size() + 1, topName + "/") == 0)
            recorded = path.substr(topName.size() + 1);
    }
    if (trash.fd < 0) return "this disk's trash is not safely the user's";
    const Folder files = OwnFolder(trash.fd, "files"), info = OwnFolder(trash.fd, "info");
    if (files.fd < 0 || info.fd < 0) return "this disk's trash is not safely the user's";
    return MoveInto(folder, name, files.fd, info.fd, recorded);
}
