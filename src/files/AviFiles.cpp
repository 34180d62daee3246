#include "AviFiles.h"

#include "OpenFiles.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace {
uint64_t littleEndian32(const unsigned char* bytes) {
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 |
           uint64_t(bytes[3]) << 24;
}

// Walks the chunks inside the first RIFF list; answers whether they fit it exactly and
// hold the `movi` list and the `idx1` index.
bool hasMoviAndIndex(int fd, uint64_t from, uint64_t end) {
    bool movi = false, index = false;
    for (int chunks = 0; from < end && chunks < 10000; ++chunks) {
        unsigned char header[12];
        if (end - from < 8 || !ReadAt(fd, off_t(from), header, 8)) return false;
        const uint64_t size = littleEndian32(header + 4);
        if (std::memcmp(header, "LIST", 4) == 0) {
            if (size < 4 || !ReadAt(fd, off_t(from + 8), header + 8, 4)) return false;
            if (std::memcmp(header + 8, "movi", 4) == 0) movi = true;
        } else if (std::memcmp(header, "idx1", 4) == 0) {
            index = true;
        }
        from += 8 + size + (size & 1);
    }
    return from >= end && from <= end + 1 && movi && index;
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
        if (length - at < 12 || !ReadAt(fd, off_t(at), header, 12)) return false;
        if (std::memcmp(header, "RIFF", 4) != 0 ||
            std::memcmp(header + 8, first ? "AVI " : "AVIX", 4) != 0)
            return false;
        const uint64_t size = littleEndian32(header + 4);
        const uint64_t end = at + 8 + size;
        if (end > length) return false;
        if (first && !hasMoviAndIndex(fd, at + 12, end)) return false;
        at = end + ((size & 1) && end < length ? 1 : 0);
    }
    return length > 0 && at == length;
}
