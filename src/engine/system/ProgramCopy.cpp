/*
 * Copies an open program file either into a folder, under a random name that is unlinked before
 * returning, or into sealed memory, and returns a descriptor the caller owns. Failures leave
 * through raise as exceptions, so a returned descriptor is open and refers to a full copy.
 */
#include "ProgramCopy.h"

#include "engine/base/RuntimeError.h"
#include "files/OpenFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Reads from offset 0 in blocks of up to 64 KiB, moving on by what each read returned, so a short
// read is harmless. A read of 0 bytes is the end of the file and the only success.
bool copyFile(int from, int to) {
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ReadUpTo(from, at, buffer, sizeof buffer);
        if (got <= 0) return got == 0;
        if (!WriteAll(to, buffer, size_t(got))) return false;
        at += got;
    }
}

[[noreturn]] void raise(int error) {
    throw RuntimeError::fromErrno(error, ErrorNumber::PathNotFound);
}
}  // namespace

int CopyProgramInto(int from, int folder, const QByteArray& label, std::string& name) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != sizeof random) raise(errno);
    name = ".veltrano-" + label.toStdString() + '-';
    for (unsigned char byte : random) name += "0123456789abcdef"[byte & 15];
    const int to =
        ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (to < 0) raise(errno);
    bool copied = copyFile(from, to);
    // The close comes first in the expression so that it happens after a failed copy too; its own
    // failure also counts as a failed copy.
    copied = ::close(to) == 0 && copied;
    const int error = errno ? errno : EIO;
    // Read-only: a program file open for writing cannot be run.
    const int staged =
        copied ? ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ::unlinkat(folder, name.c_str(), 0);
    if (staged < 0) raise(copied ? errno : error);
    return staged;
}

int CopyProgramToMemory(int from, const QByteArray& label) {
    int memory = ::memfd_create(label.constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0) raise(errno);
    // The seals go on after the last write, since F_SEAL_WRITE would refuse the copy itself;
    // F_SEAL_SEAL then fixes the set of seals.
    if (!copyFile(from, memory) ||
        ::fcntl(memory, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
            0) {
        // Taken before CloseFile, which may change errno.
        const int error = errno ? errno : EIO;
        CloseFile(memory);
        raise(error);
    }
    return memory;
}

bool ProgramsMayRunFrom(int folder) {
    struct statvfs disk;
    return ::fstatvfs(folder, &disk) == 0 && !(disk.f_flag & ST_NOEXEC);
}
