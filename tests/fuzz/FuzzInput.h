#pragma once

// What a harness hands a parser that reads through a descriptor: the fuzzer's bytes as a
// file of their own, in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class FuzzFile {
public:
    FuzzFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        for (size_t at = 0; fd_ >= 0 && at < size;) {
            const ssize_t put = ::write(fd_, data + at, size - at);
            if (put <= 0) break;
            at += size_t(put);
        }
        if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
    }
    ~FuzzFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};
