#pragma once

#include <cstddef>
#include <string>

// Follows the encoder's status lines ("Pos:  12.3s    308f ( 20%) ...", each ended by a
// carriage return) as its output arrives in pieces: the latest position they report.
class EncoderPosition {
public:
    // Reads what came; true when it reported a position.
    bool follow(const char* bytes, size_t size);
    double seconds() const { return seconds_; }

private:
    std::string pending_;  // the end of the output not yet read as a whole line
    double seconds_ = 0;
};
