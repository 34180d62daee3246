// The checks a result passes before it is placed (complete, with a picture) and the warnings
// read from it afterwards: an encoder taken over writes whatever it likes.
#include "FuzzInput.h"
#include "engine/convert/ResultWarnings.h"
#include "files/AviFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzFile result(data, size);
    if (IsCompleteAvi(result.fd())) (void)AviHasPicture(result.fd());
    (void)ResultWarnings(result.fd(), result.fd(), false);
    return 0;
}
