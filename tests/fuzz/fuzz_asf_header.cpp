// The ASF header reader: a source's play time, picture, protection and content description,
// read in the program's own process from whatever a file holds.
#include "FuzzInput.h"
#include "engine/convert/ExpectedWork.h"
#include "engine/convert/ResultWarnings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzFile source(data, size);
    const AsfFacts facts = ReadAsfFacts(source.fd());
    (void)facts;
    return 0;
}
