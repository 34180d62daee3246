/*
 * Gathers output until a line ends, reads the last "Pos:" before that end and keeps the unfinished
 * rest for the next call.
 */
#include "EncoderPosition.h"

#include <cstdlib>

bool EncoderPosition::follow(const char* bytes, size_t size) {
    pending_.append(bytes, size);
    const size_t lineEnd = pending_.find_last_of("\r\n");
    if (lineEnd == std::string::npos) {
        if (pending_.size() > 4096) pending_.clear();  // no status line is that long
        return false;
    }
    // The last whole status line among what came.
    bool reported = false;
    // A "Pos:" after lineEnd may still lack digits, so it waits.
    const size_t at = pending_.rfind("Pos:", lineEnd);
    if (at != std::string::npos) {
        const char* number = pending_.c_str() + at + 4;
        char* end = nullptr;
        const double seconds = std::strtod(number, &end);
        // For "Pos:  12.3s", strtod skips the spaces and stops at the s.
        if (end != number && *end == 's' && seconds >= 0) {
            seconds_ = seconds;
            reported = true;
        }
    }
    pending_.erase(0, lineEnd + 1);
    return reported;
}
