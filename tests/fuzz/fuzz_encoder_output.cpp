// What the encoder says, as the runner follows it (its status lines, in pieces as a pipe
// hands them over) and as the program shows its last lines: the encoder may be taken over.
#include "FuzzInput.h"
#include "engine/convert/EncodeFailure.h"
#include "runner/EncoderPosition.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EncoderPosition position;
    // The first byte says where the output is cut in two, as two reads of a pipe would.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    position.follow(reinterpret_cast<const char*>(data), cut);
    position.follow(reinterpret_cast<const char*>(data) + cut, size - cut);
    (void)LastOutputLines(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), 5);
    return 0;
}
