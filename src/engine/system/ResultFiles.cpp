/*
 * Gives each run a locked work folder of its own inside the output folder, and moves a finished
 * AVI from there to its final name. The maker's process id in the folder's name and the lock on
 * its descriptor together tell a later cleanup whether the folder is still in use. A result is
 * checked chunk by chunk, flushed and only then renamed, so a failure before the rename leaves the
 * output folder's earlier file as it was.
 */
#include "ResultFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char WorkFolderPrefix[] = ".veltrano-";

// Fills the whole buffer or fails: short reads are continued, and reaching the end of the file
// early is a failure. pread leaves the descriptor's own position alone.
bool readAt(int fd, off_t at, unsigned char* buffer, size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// Widened to 64 bits so that adding a chunk size to a file offset cannot wrap. The bytes 10 02 00
// 00 (hex) give 16 + 512 = 528.
uint64_t littleEndian32(const unsigned char* bytes) {
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 |
           uint64_t(bytes[3]) << 24;
}

// Walks the chunks inside the first RIFF list; answers whether they fit it exactly and
// hold the `movi` list and the `idx1` index.
bool hasMoviAndIndex(int fd, uint64_t from, uint64_t end) {
    bool movi = false, index = false;
    // The cap bounds the work on a file made of countless tiny chunks; stopping at it leaves
    // `from` before `end`, which counts as incomplete.
    for (int chunks = 0; from < end && chunks < 10000; ++chunks) {
        unsigned char header[12];
        if (end - from < 8 || !readAt(fd, off_t(from), header, 8)) return false;
        const uint64_t size = littleEndian32(header + 4);
        if (std::memcmp(header, "LIST", 4) == 0) {
            // A list's size includes its four-byte type, so a smaller size cannot hold one.
            if (size < 4 || !readAt(fd, off_t(from + 8), header + 8, 4)) return false;
            if (std::memcmp(header + 8, "movi", 4) == 0) movi = true;
        } else if (std::memcmp(header, "idx1", 4) == 0) {
            index = true;
        }
        // Chunks are padded to an even length and the pad byte is not in their size: size 5 moves
        // on by 8 + 5 + 1 = 14.
        from += 8 + size + (size & 1);
    }
    // One byte past the end is allowed for a last pad byte that the list's size leaves out. With
    // `end` at 100, a chunk at 87 of size 5 leads to 101 and passes; size 7 leads to 103 and
    // fails.
    return from >= end && from <= end + 1 && movi && index;
}

// Some file systems do not report types; an unknown one is let through here, and O_DIRECTORY
// settles it when the entry is opened.
bool isDirectoryEntry(const dirent* entry) {
    return entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
}

// The process that made a work folder, from its name ".veltrano-PID-XXXXXX"; 0 if none.
pid_t creatorOf(const char* name) {
    // The number must be positive and followed by a dash: ".veltrano-4321-ab12cd" gives 4321,
    // while ".veltrano-copy-1" gives 0 and is left alone.
    if (std::strncmp(name, WorkFolderPrefix, sizeof WorkFolderPrefix - 1) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name + sizeof WorkFolderPrefix - 1, &end, 10);
    return (end && *end == '-' && pid > 0) ? pid_t(pid) : 0;
}

// Signal 0 only tests for the process; EPERM means that it exists but belongs to another user.
bool isAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Calls `visit` with each entry of a folder, read through its descriptor.
template <class Visit>
void forEachEntry(int folder, Visit visit) {
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // open.
    const int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) visit(entry);
    ::closedir(dir);
}

}  // namespace

bool IsCompleteAvi(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const uint64_t length = uint64_t(info.st_size);
    uint64_t at = 0;
    // The first list is "AVI "; files past 1 GiB go on with "AVIX" lists (OpenDML).
    for (bool first = true; at < length; first = false) {
        unsigned char header[12];
        if (length - at < 12 || !readAt(fd, off_t(at), header, 12)) return false;
        if (std::memcmp(header, "RIFF", 4) != 0 ||
            std::memcmp(header + 8, first ? "AVI " : "AVIX", 4) != 0)
            return false;
        const uint64_t size = littleEndian32(header + 4);
        const uint64_t end = at + 8 + size;
        if (end > length) return false;
        if (first && !hasMoviAndIndex(fd, at + 12, end)) return false;
        // An odd list may be followed by a pad byte, or end the file without one. Size 1001 at
        // offset 0 ends at 1009; in a file of 1010 bytes the next list would start at 1010, which
        // is the end.
        at = end + ((size & 1) && end < length ? 1 : 0);
    }
    // An empty file never enters the loop and is refused here.
    return length > 0 && at == length;
}

int MakeWorkFolder(int outputFolder, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
        name = WorkFolderPrefix + std::to_string(::getpid()) + '-';
        for (unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];

        if (::mkdirat(outputFolder, name.c_str(), 0700) != 0) {
            // A taken name only costs an attempt; other errors, such as a full disk, would meet
            // the next name too and end the search with their errno.
            if (errno == EEXIST) continue;
            return -1;
        }
        const int folder =
            ::openat(outputFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        // Whoever else can write the output folder could have put their own folder here.
        if (folder >= 0 && ::fchmod(folder, 0700) == 0 && ::fstat(folder, &info) == 0 &&
            info.st_uid == ::geteuid() && ::flock(folder, LOCK_EX | LOCK_NB) == 0)
            return folder;
        if (folder >= 0) ::close(folder);
    }
    errno = EEXIST;
    return -1;
}

void RemoveStaleWorkFolders(int outputFolder) {
    forEachEntry(outputFolder, [outputFolder](const dirent* entry) {
        const pid_t creator = creatorOf(entry->d_name);
        // A live maker protects its folder even between mkdirat and flock, when no lock is held
        // yet. If the id now belongs to another process, the folder simply stays until a later
        // cleanup.
        if (creator == 0 || !isDirectoryEntry(entry) || isAlive(creator)) return;
        const int folder =
            ::openat(outputFolder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) return;
        struct stat info;
        // A runner (or its encoder) that still works there holds the lock.
        if (::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() &&
            ::flock(folder, LOCK_EX | LOCK_NB) == 0)
            RemoveWorkFolder(outputFolder, entry->d_name, folder);
        ::close(folder);
    });
}

void RemoveWorkFolder(int outputFolder, const std::string& name, int workFolder) {
    // Subfolders are not entered; one that is there makes the final rmdir fail, and the folder
    // stays.
    forEachEntry(workFolder, [workFolder](const dirent* entry) {
        if (entry->d_type != DT_DIR) ::unlinkat(workFolder, entry->d_name, 0);
    });
    // The name may have been given to something else meanwhile, so device and inode must match the
    // open folder before the name is removed.
    struct stat named, held;
    if (::fstatat(outputFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(workFolder, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        ::unlinkat(outputFolder, name.c_str(), AT_REMOVEDIR);
}

SettleResult SettleResultFile(int workFolder, const char* written, int outputFolder,
                              const char* finalName) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which IsCompleteAvi then refuses as
    // not a regular file.
    const int file = ::openat(workFolder, written, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return SettleResult::Incomplete;
    const bool complete = IsCompleteAvi(file);
    // Flushed before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    const bool flushed = complete && ::fsync(file) == 0;
    ::close(file);
    if (!complete) return SettleResult::Incomplete;
    if (!flushed) return SettleResult::CannotPlace;
    // renameat replaces a link at the final name; it never writes through it.
    if (::renameat(workFolder, written, outputFolder, finalName) != 0)
        return SettleResult::CannotPlace;
    return SettleResult::Kept;
}
