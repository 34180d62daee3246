/*
 * Reduces a stat result to device and inode, so that files compare by what they are. A failed look
 * gives an empty optional.
 */
#include "FileIdentity.h"

#include "PathInFolder.h"

#include <fcntl.h>

std::optional<FileIdentity> IdentityOf(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity::Of(info);
}

std::optional<FileIdentity> IdentityAt(int folder, const char* name, Links links) {
    struct stat info;
    const int flags = links == Links::NotFollowed ? AT_SYMLINK_NOFOLLOW : 0;
    const PathInFolder at(folder, name);
    if (::fstatat(at.folder(), at.name(), &info, flags) != 0) return std::nullopt;
    return FileIdentity::Of(info);
}

std::optional<FileIdentity> IdentityOfPath(const char* path, Links links) {
    return IdentityAt(AT_FDCWD, path, links);
}

bool IsSameFileAt(int file, int folder, const char* name) {
    const std::optional<FileIdentity> held = IdentityOf(file);
    // Two empty optionals compare equal, so `held` is tested first: two failed looks must not pass
    // as one file.
    return held && held == IdentityAt(folder, name, Links::NotFollowed);
}
