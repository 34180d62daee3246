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
    // Each byte is widened before its shift, so a high top byte cannot reach a sign bit, and later
    // sums of offset and size do not wrap.
    return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 |
           uint64_t(bytes[3]) << 24;
}

// Walks the chunks inside the first RIFF list; answers whether they fit it exactly and
// hold the `movi` list and the `idx1` index.
bool hasMoviAndIndex(int fd, uint64_t from, uint64_t end) {
    bool movi = false, index = false;
    for (int chunks = 0; from < end && chunks < 10000; ++chunks) {
        unsigned char header[12];
        // The loop condition holds from < end, so this subtraction cannot wrap.
        if (end - from < 8 || !ReadAt(fd, off_t(from), header, 8)) return false;
        const uint64_t size = littleEndian32(header + 4);
        if (std::memcmp(header, "LIST", 4) == 0) {
            if (size < 4 || !ReadAt(fd, off_t(from + 8), header + 8, 4)) return false;
            if (std::memcmp(header + 8, "movi", 4) == 0) movi = true;
        } else if (std::memcmp(header, "idx1", 4) == 0) {
            index = true;
        }
        // Chunks begin at even offsets, so an odd size is followed by a pad byte: size 5 advances
        // by 8 + 5 + 1 = 14.
        from += 8 + size + (size & 1);
    }
    // The last chunk's pad byte may lie just outside the list, hence end + 1. Stopping at the
    // chunk cap leaves from < end and answers false.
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

// Calls `visit(data, end)` for each list of `type` ("hdrl", "strl") in [from, end) of
// `bytes`: its chunks lie from `data` to `end`.
template <typename Visit>
void forEachList(const unsigned char* bytes, size_t from, size_t end, const char* type,
                 Visit visit) {
    forEachChunk(bytes, from, end, [&](const unsigned char* chunk, size_t data, size_t size) {
        if (std::memcmp(chunk, "LIST", 4) == 0 && size >= 4 &&
            std::memcmp(bytes + data, type, 4) == 0)
            visit(data + 4, data + size);
    });
}

// The first `most` bytes of a RIFF file, where the header list comes first; empty where
// the file is none or cannot be read.
std::vector<unsigned char> ReadHeader(int fd, size_t most) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return {};
    std::vector<unsigned char> bytes(std::min(most, size_t(info.st_size)));
    if (bytes.size() < 12 || !ReadAt(fd, 0, bytes.data(), bytes.size()) ||
        std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return {};
    return bytes;
}
}  // namespace

bool CorrectTotalFrames(int fd) {
    // The header list and the indexes it holds come first: a few kilobytes.
    const std::vector<unsigned char> header = ReadHeader(fd, 64 * 1024);
    if (header.empty()) return false;
    const unsigned char* bytes = header.data();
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
    forEachList(bytes, 12, header.size(), "hdrl", [&](size_t hdrl, size_t end) {
        forEachChunk(bytes, hdrl, end, [&](const unsigned char* chunk, size_t data, size_t size) {
            if (std::memcmp(chunk, "avih", 4) == 0 && size >= 20)
                mainCount = data + 16;  // after the rate, the padding and the flags
        });
        forEachList(bytes, hdrl, end, "strl", [&](size_t strl, size_t strlEnd) {
            if (!streamFrames) readStream(strl, strlEnd);
        });
        forEachList(bytes, hdrl, end, "odml", [&](size_t odml, size_t odmlEnd) {
            forEachChunk(bytes, odml, odmlEnd,
                         [&](const unsigned char* chunk, size_t data, size_t size) {
                             if (std::memcmp(chunk, "dmlh", 4) == 0 && size >= 4)
                                 openDmlCount = data;
                         });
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
    const std::vector<unsigned char> header = ReadHeader(fd, 16 * 1024);
    const unsigned char* bytes = header.data();
    bool picture = false;
    forEachList(bytes, 12, header.size(), "hdrl", [&](size_t hdrl, size_t end) {
        forEachList(bytes, hdrl, end, "strl", [&](size_t strl, size_t strlEnd) {
            // strh: type, handler, flags, priority, language, initial frames, scale, rate,
            // start, length; then strf, a BITMAPINFOHEADER: its size, width, height.
            bool video = false;
            uint64_t frames = 0;
            forEachChunk(bytes, strl, strlEnd,
                         [&](const unsigned char* chunk, size_t data, size_t size) {
                             if (std::memcmp(chunk, "strh", 4) == 0 && size >= 36) {
                                 video = std::memcmp(bytes + data, "vids", 4) == 0;
                                 frames = littleEndian32(bytes + data + 32);
                             } else if (std::memcmp(chunk, "strf", 4) == 0 && size >= 12 && video) {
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
        // The pad byte after an odd list is skipped only if the file goes on. With size 1001 at
        // offset 0, end is 1009: a longer file continues at 1010, one of exactly 1009 bytes is
        // complete.
        at = end + ((size & 1) && end < length ? 1 : 0);
    }
    return length > 0 && at == length;
}
