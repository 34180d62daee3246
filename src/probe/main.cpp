// veltrano-probe: what libavformat (the library the encoder is built on) learns of each
// source of a batch, read in a sandbox of its own: a crafted file that takes over a demuxer
// here gets nothing of the user's, and a crash, a hang or a greedy index fails that one
// file, never the program that asked. The protocol is in ProbeCodec.h.
#include "ProbeServer.h"
#include "StreamFacts.h"
#include "VideoSplit.h"
#include "protocol/ProbeCodec.h"
#include "protocol/RunnerCodec.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {
// A source cut for several encoders, as the runner asks (already confined by it).
[[noreturn]] void split(int pieces, int step) {
    // It reads the whole source, for as long as that takes, in a reader's memory.
    LimitReaderMemory(AddressSpaceNow());
    std::vector<int> files;
    for (int piece = 0; piece < pieces; ++piece) files.push_back(PieceFd::FirstPiece + piece);
    const VideoSplit done = SplitSource(PieceFd::Input, PieceFd::Sound, files, step);
    if (done.end != VideoSplit::End::Split)
        std::fprintf(stderr, "veltrano-probe: not cut into pieces: %s\n", done.reason.c_str());
    // What the source was read with lives as long as the process, as a reader's does.
    ::_exit(done.end == VideoSplit::End::Split        ? 0
            : done.end == VideoSplit::End::Unsuitable ? SplitUnsuitable
                                                      : 1);
}
}  // namespace

int main(int argc, char** argv) {
    // It never outlives the program that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int pieces = 0, step = 0;
    if (ReadSplitArguments(argc, argv, pieces, step)) split(pieces, step);
    int callersVersion = 0;
    long caller = 0;
    if (!ReadProbeArguments(argc, argv, callersVersion, caller) || ::getppid() != pid_t(caller))
        return 2;
    ServeProbes(STDIN_FILENO, callersVersion, [](int source, char request, std::FILE* answer) {
        const ProbeFacts facts =
            request == CountRequest ? CountFrames(source) : ReadStreamFacts(source);
        std::fputs(WriteProbeFacts(facts).c_str(), answer);
    });
    return 0;
}
