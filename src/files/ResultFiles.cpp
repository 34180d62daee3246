#include "ResultFiles.h"

#include "AviFiles.h"
#include "FileIdentity.h"
#include "OpenFiles.h"
#include "protocol/RunnerCodec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Names this program gives the files it has not finished placing.
const char HiddenPrefix[] = ".veltrano-";
const char HiddenSuffix[] = ".part";

// A fresh hidden name: 12 random letters and digits, about 62 bits, so a name that is
// taken is someone else's file, never an earlier try of ours.
bool randomHiddenName(std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return false;
    name = HiddenPrefix;
    for (unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];
    name += HiddenSuffix;
    return true;
}

// Gives the unnamed `file` a fresh hidden name in `folder`. linkat never replaces what is
// there, so a taken name only means another try.
// The name "clip.avi" takes when it is the `number`th of its name: "clip (2).avi".
std::string NumberedName(const std::string& name, int number) {
    if (number == 1) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    return stem + " (" + std::to_string(number) + ")" + extension;
}

// Gives the file named `name` in `folder` also the first of `finalName`, "STEM (2).EXT", ...
// that nothing there has; a link never replaces a name, so two runners, or two machines on
// one share, never take the same. Sets `taken` to it.
bool TakeFreeName(int folder, const std::string& name, const char* finalName, std::string& taken) {
    constexpr int MostNumbers = 100000;
    for (int number = 1; number <= MostNumbers; ++number) {
        taken = NumberedName(finalName, number);
        if (::linkat(folder, name.c_str(), folder, taken.c_str(), 0) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool nameUnnamedFile(int file, int folder, std::string& name) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!randomHiddenName(name)) return false;
        if (::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Whether the program the file is handed to can open it as /proc/self/fd/N, which checks
// the permissions the file system shows for the file.
bool canReopenForWriting(int file) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    const int again = ::open(self, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (again < 0) return errno != EACCES && errno != EPERM;
    ::close(again);
    return true;
}

mode_t currentUmask() {
    // Read rather than set and restored: other threads may be making files meanwhile.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask);
    }
    return 022;
}

}  // namespace

bool IsOwnCompleteAvi(const char* path) {
    struct stat info;
    int file = OpenRegularFileAt(AT_FDCWD, path, O_RDONLY, 0, &info);
    const bool complete = file >= 0 && info.st_uid == ::geteuid() && IsCompleteAvi(file);
    CloseFile(file);
    return complete;
}

int MakeResultFile(int outputFolder, std::string& hiddenName, ResultFileRoute& route) {
    hiddenName.clear();
    route = ResultFileRoute::Direct;
    const int file = ::openat(outputFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return file;
    // No unnamed files here (a network share, FUSE, FAT): a hidden file stands in.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!randomHiddenName(hiddenName)) break;
        const int hidden = ::openat(outputFolder, hiddenName.c_str(),
                                    O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (hidden < 0 && errno == EEXIST) continue;
        if (hidden < 0) break;
        if (canReopenForWriting(hidden)) return hidden;
        // A share that shows every file as one other user's: the program cannot open ours
        // again, so what it writes is copied in here. In a sticky folder such a file could
        // be neither named nor removed again: nothing is converted into it.
        route = ResultFileRoute::CopiedIn;
        struct stat folder;
        if (::fstat(outputFolder, &folder) != 0 || !(folder.st_mode & S_ISVTX)) return hidden;
        std::string moved;
        if (randomHiddenName(moved) &&
            ::renameat(outputFolder, hiddenName.c_str(), outputFolder, moved.c_str()) == 0) {
            hiddenName = moved;
            return hidden;
        }
        RemoveHiddenFile(outputFolder, hiddenName, hidden);
        ::close(hidden);
        errno = EPERM;
        return -1;
    }
    hiddenName.clear();
    if (errno == 0) errno = EEXIST;
    return -1;
}

bool CopyFileContents(int from, int to) {
    if (::ftruncate(to, 0) != 0) return false;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = ReadUpTo(from, at, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::pwrite(to, buffer + put, size_t(got - put), at + put);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            put += wrote;
        }
        at += got;
    }
}

void RemoveHiddenFile(int outputFolder, const std::string& hiddenName, int file) {
    if (!hiddenName.empty() && IsSameFileAt(file, outputFolder, hiddenName.c_str()))
        ::unlinkat(outputFolder, hiddenName.c_str(), 0);
}

mode_t ResultMode(const struct stat& source, gid_t resultGroup) {
    mode_t mode = 0666 & ~currentUmask() & (source.st_mode | 0600);
    // Another group than the source's may read it only where anyone may read the source.
    if (resultGroup != source.st_gid) mode &= ~S_IRWXG | ((source.st_mode & S_IRWXO) << 3);
    return mode;
}

bool IsProtectedResult(int outputFolder, const char* name) {
    struct stat info;
    return ::fstatat(outputFolder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && ::faccessat(outputFolder, name, W_OK, AT_EACCESS) != 0 &&
           errno == EACCES;
}

std::optional<unsigned long long> RoomOnDiskOf(int fd) {
    struct statvfs disk;
    if (::fstatvfs(fd, &disk) != 0) return std::nullopt;
    return (unsigned long long)disk.f_bavail * disk.f_frsize;
}

bool IsDiskFull(int fd) {
    constexpr unsigned long long NearlyFull = 64ULL << 20;
    struct statvfs disk;
    if (::fstatvfs(fd, &disk) != 0) return false;
    const unsigned long long room = (unsigned long long)disk.f_bavail * disk.f_frsize;
    return room < NearlyFull || (disk.f_files > 0 && disk.f_favail == 0);
}

int PlacedResultList::Make() {
    return ::memfd_create("veltrano-placed-results", MFD_CLOEXEC);
}

namespace {
// A result placed: the file it is and a hash of the name it took.
struct PlacedRecord {
    uint64_t device, inode, name;
};

uint64_t nameHash(const char* name) {
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (; *name; ++name) hash = (hash ^ uint8_t(*name)) * 1099511628211ULL;
    return hash;
}

// Holds the batch's list of placed results for this runner alone while it lasts. The
// runners inherit one description of the list, and a lock belongs to a description: each
// runner locks a description of its own, opened anew.
class PlacedListTurn {
public:
    explicit PlacedListTurn(int list) {
        if (list < 0) return;
        const std::string own = "/proc/self/fd/" + std::to_string(list);
        list_ = ::open(own.c_str(), O_RDWR | O_CLOEXEC);
        if (list_ < 0) list_ = ::fcntl(list, F_DUPFD_CLOEXEC, 0);  // no /proc: no turns
        if (list_ >= 0)
            while (::flock(list_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~PlacedListTurn() { CloseFile(list_); }  // which ends the turn
    PlacedListTurn(const PlacedListTurn&) = delete;
    PlacedListTurn& operator=(const PlacedListTurn&) = delete;

    // Whether `name` leads to a result placed under another name: a result placed again
    // under its own name (a source named twice in a batch) replaces it as ever. Most names
    // lead nowhere yet, and the list is not read for them.
    bool holdsAnotherName(const std::optional<FileIdentity>& identity, const char* name) const {
        if (list_ < 0 || !identity) return false;
        const uint64_t hash = nameHash(name);
        PlacedRecord records[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ReadUpTo(list_, at, records, sizeof records);
            if (got <= 0) return false;
            for (size_t i = 0; i < size_t(got) / sizeof(PlacedRecord); ++i)
                if (records[i].device == identity->device && records[i].inode == identity->inode &&
                    records[i].name != hash)
                    return true;
            at += got;
        }
    }
    void add(int file, const char* name) const {
        const std::optional<FileIdentity> identity = IdentityOf(file);
        struct stat list;
        if (list_ < 0 || !identity || ::fstat(list_, &list) != 0) return;
        const PlacedRecord record{identity->device, identity->inode, nameHash(name)};
        [[maybe_unused]] const ssize_t put = ::pwrite(list_, &record, sizeof record, list.st_size);
    }

private:
    int list_ = -1;
};
}  // namespace

SettleResult SettleResultFile(int file, int outputFolder, const std::string& hiddenName,
                              const char* finalName, mode_t mode, int placedList,
                              const struct timespec* dates, std::string* numbered) {
    if (!IsCompleteAvi(file))
        return IsDiskFull(file) ? SettleResult::DiskFull : SettleResult::Incomplete;
    if (!AviHasPicture(file)) return SettleResult::WithoutPicture;
    if (::fsync(file) != 0)
        return (errno == ENOSPC || errno == EDQUOT) ? SettleResult::DiskFull
                                                    : SettleResult::CannotPlace;
    // Some shares refuse modes; the file then stays private to its owner, never wider. Some
    // refuse dates too: the result then keeps the time it was converted (a warning says so).
    ::fchmod(file, mode);
    if (dates) ::futimens(file, dates);
    if (!numbered && IsProtectedResult(outputFolder, finalName)) return SettleResult::Protected;

    std::string name = hiddenName;
    if (name.empty()) {
        if (!nameUnnamedFile(file, outputFolder, name)) return SettleResult::CannotPlace;
    } else if (!IsSameFileAt(file, outputFolder, name.c_str())) {
        return SettleResult::CannotPlace;  // someone put another file at our name
    }
    if (numbered) {
        if (!TakeFreeName(outputFolder, name, finalName, *numbered)) {
            RemoveHiddenFile(outputFolder, name, file);
            return SettleResult::CannotPlace;
        }
        ::unlinkat(outputFolder, name.c_str(), 0);
        const PlacedListTurn placed(placedList);
        placed.add(file, numbered->c_str());
        return SettleResult::Kept;
    }
    // Checked and named in one turn, so two runners never both take a name for one file.
    const PlacedListTurn placed(placedList);
    if (placed.holdsAnotherName(IdentityAt(outputFolder, finalName, Links::NotFollowed),
                                finalName)) {
        RemoveHiddenFile(outputFolder, name, file);
        return SettleResult::ResultOfAnother;
    }
    // renameat replaces a link at the final name; it never writes through it.
    if (::renameat(outputFolder, name.c_str(), outputFolder, finalName) == 0) {
        placed.add(file, finalName);
        return SettleResult::Kept;
    }
    RemoveHiddenFile(outputFolder, name, file);
    return SettleResult::CannotPlace;
}

int PlaceResult(int file, int outputFolder, const std::string& hiddenName, const char* finalName,
                int source, int placedList, const struct timespec* dates, std::string* numbered) {
    struct stat sourceInfo, resultInfo;
    if (::fstat(source, &sourceInfo) != 0) sourceInfo.st_mode = 0600;
    if (::fstat(file, &resultInfo) != 0) resultInfo.st_gid = gid_t(-1);
    const mode_t mode = ResultMode(sourceInfo, resultInfo.st_gid);
    const SettleResult settled = SettleResultFile(file, outputFolder, hiddenName, finalName, mode,
                                                  placedList, dates, numbered);
    if (settled != SettleResult::Kept) RemoveHiddenFile(outputFolder, hiddenName, file);
    switch (settled) {
        case SettleResult::Kept:
            return 0;
        case SettleResult::Incomplete:
            return ResultIncomplete;
        case SettleResult::WithoutPicture:
            return ResultWithoutPicture;
        case SettleResult::DiskFull:
            return ResultOnFullDisk;
        case SettleResult::Protected:
            return ResultProtected;
        case SettleResult::ResultOfAnother:
            return ResultOfAnother;
        case SettleResult::CannotPlace:
            break;
    }
    return ResultNotPlaced;
}
