#pragma once

#include "Children.h"
#include "protocol/RunnerCodec.h"

// One file converted on several cores (--pieces, as RunnerCodec.h says): cut, its pieces
// encoded at once, joined, and its sound added once, each step confined and followed as
// the program is. The steps' files are unnamed files in the scratch folder: whatever ends
// the runner, nothing of them stays behind.
struct PiecesEnd {
    enum class End { Converted, ConvertWhole, Stopped };
    End end = End::ConvertWhole;
    int stopSignal = 0;  // when stopped
    OutputKept kept;     // what the last step said
};

// Converts the file into `written` (the result file, or the private one) in pieces; when
// that cannot be done, leaves `written` empty for the whole file's conversion.
PiecesEnd ConvertInPieces(const RunnerCall& call, pid_t runner, int written, int stopSignals);
