#include "TrustedPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool othersMayWrite(const struct stat& info) {
    return info.st_mode & (S_IWGRP | S_IWOTH);
}

bool isOwnedByRootOrMe(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

// A folder on the way: no one but root and this user can rename or replace what it holds.
bool isSafeOnTheWay(const struct stat& info) {
    return S_ISDIR(info.st_mode) && isOwnedByRootOrMe(info) &&
           (!othersMayWrite(info) || (info.st_mode & S_ISVTX));
}

// Opens the folder `resolved` (an absolute path without links) by walking it from the root,
// each step checked with `onTheWay`; the last folder is left to the caller to judge.
int walkTo(const std::string& resolved) {
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t from = 1; folder >= 0 && from < resolved.size();) {
        struct stat info;
        if (::fstat(folder, &info) != 0 || !isSafeOnTheWay(info)) {
            ::close(folder);
            return -1;
        }
        size_t end = resolved.find('/', from);
        if (end == std::string::npos) end = resolved.size();
        const std::string name = resolved.substr(from, end - from);
        const int next =
            ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
        from = end + 1;
    }
    return folder;
}

std::string resolve(const char* path) {
    char* resolved = path && *path ? ::realpath(path, nullptr) : nullptr;
    if (!resolved) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

int OpenTrustedFolder(const char* path) {
    const std::string resolved = resolve(path);
    if (resolved.empty() || resolved == "/") return -1;  // never the root, whoever we are
    const int folder = walkTo(resolved);
    struct stat info;
    if (folder >= 0 && ::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && !othersMayWrite(info))
        return folder;
    if (folder >= 0) ::close(folder);
    return -1;
}

int OpenTrustedFile(const char* path) {
    const std::string resolved = resolve(path);
    const size_t slash = resolved.rfind('/');
    if (slash == std::string::npos || slash + 1 == resolved.size()) return -1;
    const int folder = walkTo(resolved.substr(0, slash));
    struct stat info;
    int file = -1;
    if (folder >= 0 && ::fstat(folder, &info) == 0 && isSafeOnTheWay(info))
        file = ::openat(folder, resolved.c_str() + slash + 1,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (folder >= 0) ::close(folder);
    if (file >= 0 && ::fstat(file, &info) == 0 && S_ISREG(info.st_mode) &&
        isOwnedByRootOrMe(info) && !othersMayWrite(info))
        return file;
    if (file >= 0) ::close(file);
    return -1;
}
