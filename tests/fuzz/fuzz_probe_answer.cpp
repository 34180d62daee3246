// The stream probe's answer as the program reads it: every byte before its last line is the
// confined reader's, which a crafted source may have taken over.
#include "engine/system/StreamProbe.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ProbedSource probed =
        ReadProbeAnswer(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    (void)probed;
    return 0;
}
