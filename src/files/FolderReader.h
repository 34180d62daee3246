#pragma once

// Reads a folder's entries straight from its descriptor. The buffer is the reader's own, so
// a scan of thousands of folders asks the heap for nothing per folder: opendir's buffer of
// 32 KiB did, and with a heap full of small freed strings each such request was slow.
// Plain POSIX (Linux's getdents64), no Qt.

#include <dirent.h>

#include <cstddef>

class FolderReader {
public:
    // Takes `fd` (an open folder, or -1 after a failed open) over and closes it.
    explicit FolderReader(int fd) : fd_(fd) {}
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    int fd() const { return fd_; }

    // The next entry, "." and ".." among them; nullptr at the end (errno 0) or on an error
    // (errno set), as readdir.
    const struct dirent64* next();

private:
    int fd_;
    size_t filled_ = 0;
    size_t at_ = 0;
    alignas(struct dirent64) char buffer_[32768];
};
