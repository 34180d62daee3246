#pragma once

// Which file a descriptor or a name stands for. Two names agree when they reach one file,
// however they are spelled and through whatever links; a name and a descriptor agree when
// the name still holds the file that was opened. Plain POSIX, no Qt.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

    static FileIdentity Of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
};

struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const {
        return std::hash<unsigned long long>()((unsigned long long)id.inode * 1000003ULL ^
                                               (unsigned long long)id.device);
    }
};

// Whether a name that is a link stands for the link itself or for what it leads to.
enum class Links { Followed, NotFollowed };

// The file open as `fd`; nothing when it cannot be looked at.
std::optional<FileIdentity> IdentityOf(int fd);
// The file the entry `name` of `folder` (AT_FDCWD: a path) stands for; nothing when there is
// none (or, links followed, when the link leads nowhere).
std::optional<FileIdentity> IdentityAt(int folder, const char* name, Links links);
// The file at `path`, relative to the working folder when not absolute.
std::optional<FileIdentity> IdentityOfPath(const char* path, Links links);
// Whether the entry `name` of `folder` (not followed when a link) is the file open as `file`.
bool IsSameFileAt(int file, int folder, const char* name);
