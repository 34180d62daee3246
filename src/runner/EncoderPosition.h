#pragma once

#include <cstddef>
#include <string>

// Follows the encoder's status lines ("Pos:  12.3s    308f ( 20%) ...", each ended by a
// carriage return) as its output arrives in pieces, and keeps the latest position in the
// progress file.
class EncoderPosition {
public:
    explicit EncoderPosition(int progressFile) : file_(progressFile) {}
    void follow(const char* bytes, size_t size);

private:
    int file_;
    std::string pending_;  // the end of the output not yet read as a whole line
};
