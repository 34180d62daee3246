#include "AviFiles.h"

#include "OpenFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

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

// Calls `visit(fourcc, data, size)` for each chunk in [from, end) of `bytes`.
template <typename Visit>
void forEachChunk(const unsigned char* bytes, size_t from, size_t end, Visit visit) {
    while (from + 8 <= end) {
        const size_t size = size_t(littleEndian32(bytes + from + 4));
        if (size > end - from - 8) return;
        visit(bytes + from, from + 8, size);
        from += 8 + size + (size & 1);
    }
}
}  // namespace

bool CorrectTotalFrames(int fd) {
    // The header list and the indexes it holds come first: a few kilobytes.
    constexpr size_t HeaderBytes = 64 * 1024;
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    const size_t length = std::min(HeaderBytes, size_t(info.st_size));
    std::vector<unsigned char> read(length);
    const unsigned char* bytes = read.data();
    if (length < 12 || !ReadAt(fd, 0, read.data(), length) || std::memcmp(bytes, "RIFF", 4) != 0)
        return false;
    // Where the two counts are, and the first video stream's frames.
    size_t mainCount = 0, openDmlCount = 0;
    std::optional<uint64_t> streamFrames, indexedFrames;
    auto readStream = [&](size_t strl, size_t end) {
        bool video = false;
        forEachChunk(bytes, strl, end, [&](const unsigned char* chunk, size_t data, size_t size) {
            if (std::memcmp(chunk, "strh", 4) == 0 && size >= 36) {
                video = std::memcmp(bytes + data, "vids", 4) == 0;
                if (video) streamFrames = littleEndian32(bytes + data + 32);
            } else if (video && std::memcmp(chunk, "indx", 4) == 0 && size >= 24 &&
                       bytes[data + 3] == 0 /* an index of indexes */ &&
                       littleEndian32(bytes + data) == 4 /* 4 longs an entry */) {
                // Each entry: the standard index's offset (8 bytes), size and frames.
                const uint64_t entries = littleEndian32(bytes + data + 4);
                if (entries > (size - 24) / 16) return;
                uint64_t frames = 0;
                for (uint64_t entry = 0; entry < entries; ++entry)
                    frames += littleEndian32(bytes + data + 24 + entry * 16 + 12);
                indexedFrames = frames;
            }
        });
    };
    forEachChunk(bytes, 12, length, [&](const unsigned char* header, size_t hdrl, size_t size) {
        if (std::memcmp(header, "LIST", 4) != 0 || size < 4 ||
            std::memcmp(bytes + hdrl, "hdrl", 4) != 0)
            return;
        forEachChunk(bytes, hdrl + 4, hdrl + size,
                     [&](const unsigned char* chunk, size_t data, size_t chunkSize) {
                         const bool list = std::memcmp(chunk, "LIST", 4) == 0 && chunkSize >= 4;
                         if (std::memcmp(chunk, "avih", 4) == 0 && chunkSize >= 20) {
                             mainCount = data + 16;  // after the rate, the padding and flags
                         } else if (list && std::memcmp(bytes + data, "strl", 4) == 0) {
                             if (!streamFrames) readStream(data + 4, data + chunkSize);
                         } else if (list && std::memcmp(bytes + data, "odml", 4) == 0) {
                             forEachChunk(bytes, data + 4, data + chunkSize,
                                          [&](const unsigned char* odml, size_t at, size_t sz) {
                                              if (std::memcmp(odml, "dmlh", 4) == 0 && sz >= 4)
                                                  openDmlCount = at;
                                          });
                         }
                     });
    });
    const std::optional<uint64_t> frames = indexedFrames ? indexedFrames : streamFrames;
    if (!frames || *frames > UINT32_MAX || mainCount == 0) return false;
    const unsigned char count[4] = {uint8_t(*frames), uint8_t(*frames >> 8), uint8_t(*frames >> 16),
                                    uint8_t(*frames >> 24)};
    for (const size_t at : {mainCount, openDmlCount})
        if (at != 0 && std::memcmp(bytes + at, count, 4) != 0 &&
            ::pwrite(fd, count, 4, off_t(at)) != 4)
            return false;
    return true;
}

bool AviHasPicture(int fd) {
    // The header list comes first and is small (a few hundred bytes).
    unsigned char bytes[16 * 1024];
    if (!ReadAt(fd, 0, bytes, 12) || std::memcmp(bytes, "RIFF", 4) != 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    const size_t length = std::min(sizeof bytes, size_t(info.st_size));
    if (!ReadAt(fd, 0, bytes, length)) return false;
    bool picture = false;
    forEachChunk(bytes, 12, length, [&](const unsigned char* header, size_t hdrl, size_t size) {
        if (std::memcmp(header, "LIST", 4) != 0 || size < 4 ||
            std::memcmp(bytes + hdrl, "hdrl", 4) != 0)
            return;
        forEachChunk(
            bytes, hdrl + 4, hdrl + size,
            [&](const unsigned char* list, size_t strl, size_t listSize) {
                if (std::memcmp(list, "LIST", 4) != 0 || listSize < 4 ||
                    std::memcmp(bytes + strl, "strl", 4) != 0)
                    return;
                // strh: type, handler, flags, priority, language, initial frames, scale, rate,
                // start, length; then strf, a BITMAPINFOHEADER: its size, width, height.
                bool video = false;
                uint64_t frames = 0;
                forEachChunk(
                    bytes, strl + 4, strl + listSize,
                    [&](const unsigned char* chunk, size_t data, size_t chunkSize) {
                        if (std::memcmp(chunk, "strh", 4) == 0 && chunkSize >= 36) {
                            video = std::memcmp(bytes + data, "vids", 4) == 0;
                            frames = littleEndian32(bytes + data + 32);
                        } else if (std::memcmp(chunk, "strf", 4) == 0 && chunkSize >= 12 && video) {
                            const int32_t width = int32_t(littleEndian32(bytes + data + 4));
                            const int32_t height = int32_t(littleEndian32(bytes + data + 8));
                            picture = picture || (frames > 0 && width > 0 && height != 0);
                        }
                    });
            });
    });
    return picture;
}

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
