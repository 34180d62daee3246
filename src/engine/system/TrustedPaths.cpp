#include "TrustedPaths.h"

#include "files/FileIdentity.h"
#include "files/OpenFiles.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

bool othersMayWrite(const struct stat& info) {
    return info.st_mode & (S_IWGRP | S_IWOTH);
}

bool isOwnedByRootOrMe(const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && AreOwnersReal(info.st_dev);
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

// The mount's user_id= option of the FUSE disk `device`; -1 when it is no FUSE disk, -2 when
// it is one that does not say.
long fuseMountOwner(dev_t device) {
    FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (!mounts) return -2;  // cannot tell: believe nothing
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%u:%u", ::major(device), ::minor(device));
    long owner = -1;
    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, mounts) > 0) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        char id[32];
        if (std::sscanf(line, "%*s %*s %31s", id) != 1 || std::strcmp(id, wanted) != 0) continue;
        const char* separator = std::strstr(line, " - ");
        if (!separator) continue;
        char type[64], source[4096], super[4096];
        if (std::sscanf(separator + 3, "%63s %4095s %4095s", type, source, super) != 3) continue;
        if (std::strncmp(type, "fuse", 4) != 0) break;
        const char* userId = std::strstr(super, "user_id=");
        owner = userId && (userId == super || userId[-1] == ',') ? std::atol(userId + 8) : -2;
        break;
    }
    std::free(line);
    std::fclose(mounts);
    return owner;
}

}  // namespace

bool AreOwnersReal(dev_t device) {
    // Read afresh each time: a FUSE disk's number is used again by the next one mounted.
    const long owner = fuseMountOwner(device);
    return owner == -1 || owner == 0 || owner == long(::geteuid());
}

int OpenTrustedFolder(const char* path) {
    const std::string resolved = resolve(path);
    if (resolved.empty() || resolved == "/") return -1;  // never the root, whoever we are
    const int folder = walkTo(resolved);
    struct stat info;
    if (folder >= 0 && ::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && AreOwnersReal(info.st_dev) && !othersMayWrite(info))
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
        file = OpenRegularFileAt(folder, resolved.c_str() + slash + 1, O_RDONLY, 0, &info);
    if (folder >= 0) ::close(folder);
    if (file >= 0 && isOwnedByRootOrMe(info) && !othersMayWrite(info)) return file;
    CloseFile(file);
    return -1;
}

bool IsFollowedLink(const struct stat& link, const struct stat& folder) {
    const uid_t me = ::geteuid();
    if (link.st_uid == me || link.st_uid == 0) return AreOwnersReal(link.st_dev);
    return folder.st_uid == me && !othersMayWrite(folder) && AreOwnersReal(folder.st_dev);
}

namespace {

std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> components;
    for (size_t from = 0; from <= path.size();) {
        size_t end = path.find('/', from);
        if (end == std::string::npos) end = path.size();
        if (end > from) components.push_back(path.substr(from, end - from));
        from = end + 1;
    }
    return components;
}

JudgedFile refused(JudgedFile::Refusal refusal, int error = 0) {
    return {-1, refusal, error};
}

// The target of the link `name` in `folder`, provided the link read is still the one judged.
bool readJudgedLink(int folder, const char* name, const struct stat& judged, std::string& target) {
    char buffer[4096];
    const ssize_t size = ::readlinkat(folder, name, buffer, sizeof buffer);
    if (size < 0 || size == ssize_t(sizeof buffer) ||
        IdentityAt(folder, name, Links::NotFollowed) != FileIdentity::Of(judged))
        return false;
    target.assign(buffer, size_t(size));
    return true;
}

}  // namespace

namespace {
enum class Wanted { RegularFile, Folder };

JudgedFile openJudgingLinks(const char* path, Wanted wanted) {
    using Refusal = JudgedFile::Refusal;
    constexpr int MostLinks = 40;  // as the kernel allows
    std::deque<std::string> rest = componentsOf(path);
    int folder = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    JudgedFile judged = rest.empty() && wanted == Wanted::RegularFile
                            ? refused(Refusal::SystemError, ENOENT)
                            : JudgedFile{};
    while (folder >= 0 && !rest.empty() && judged.refusal == Refusal::None) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == ".") continue;
        struct stat entry, holder;
        if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            judged = refused(Refusal::SystemError, errno);
        } else if (S_ISLNK(entry.st_mode)) {
            std::string target;
            if (::fstat(folder, &holder) != 0 || !IsFollowedLink(entry, holder)) {
                judged = refused(Refusal::ForeignLink);
            } else if (++links > MostLinks) {
                judged = refused(Refusal::SystemError, ELOOP);
            } else if (!readJudgedLink(folder, name.c_str(), entry, target)) {
                judged = refused(Refusal::SystemError, errno ? errno : ENOENT);
            } else {
                std::deque<std::string> targetComponents = componentsOf(target);
                rest.insert(rest.begin(), targetComponents.begin(), targetComponents.end());
                if (target[0] == '/') {
                    ::close(folder);
                    folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                }
            }
        } else if (rest.empty() && wanted == Wanted::RegularFile) {
            // Only a regular file is opened: opening a FIFO or a device could block or act.
            // Opened without following, so an entry swapped for a link since is refused.
            if (!S_ISREG(entry.st_mode)) {
                judged = refused(Refusal::NotRegular);
            } else {
                judged.fd = OpenRegularFileAt(folder, name.c_str(), O_RDONLY);
                if (judged.fd < 0)
                    judged = errno == EINVAL ? refused(Refusal::NotRegular)
                                             : refused(Refusal::SystemError, errno);
            }
        } else {
            const int next =
                ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) judged = refused(Refusal::SystemError, errno);
            ::close(folder);
            folder = next;
        }
    }
    if (folder < 0 && judged.refusal == Refusal::None && judged.fd < 0)
        judged = refused(Refusal::SystemError, errno);
    // A folder is walked to as every folder on the way, then opened for use from there.
    if (wanted == Wanted::Folder && judged.refusal == Refusal::None) {
        judged.fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (judged.fd < 0) judged = refused(Refusal::SystemError, errno);
    }
    CloseFile(folder);
    return judged;
}
}  // namespace

JudgedFile OpenRegularFileJudgingLinks(const char* path) {
    return openJudgingLinks(path, Wanted::RegularFile);
}

JudgedFile OpenFolderJudgingLinks(const char* path) {
    return openJudgingLinks(path, Wanted::Folder);
}
