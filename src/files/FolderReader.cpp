/*
 * Hands out folder entries from a buffer refilled by getdents64 when used up.
 */
#include "FolderReader.h"

#include <cerrno>

#include <unistd.h>

FolderReader::~FolderReader() {
    if (fd_ >= 0) ::close(fd_);
}

const struct dirent64* FolderReader::next() {
    errno = 0;
    if (at_ >= filled_) {
        const ssize_t got = ::getdents64(fd_, buffer_, sizeof buffer_);
        if (got <= 0) return nullptr;  // the end leaves errno 0
        filled_ = static_cast<size_t>(got);
        at_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_ + at_);
    // Records vary in length. The returned entry stays valid only until a later call refills the
    // buffer.
    at_ += entry->d_reclen;
    return entry;
}
