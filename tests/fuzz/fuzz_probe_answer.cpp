// The stream probe's answer as the program reads it: every byte before its last line is the
// confined reader's, which a crafted source may have taken over.
#include "protocol/ProbeCodec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ProbeFacts probed =
        ReadProbeAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)probed;
    return 0;
}
