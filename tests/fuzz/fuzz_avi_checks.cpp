// What the runner does to a result before it is placed (its frame counts made true, its
// checks: complete, with a picture) and the warnings read from it afterwards: an encoder
// taken over writes whatever it likes.
#include "FuzzInput.h"
#include "engine/convert/ResultWarnings.h"
#include "files/AviFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzFile result(data, size);
    (void)CorrectTotalFrames(result.fd());
    if (IsCompleteAvi(result.fd())) (void)AviHasPicture(result.fd());
    (void)ResultWarnings(result.fd(), result.fd(), false);
    return 0;
}
