// veltrano-probe: what libavformat (the library the encoder is built on) learns of each
// source of a batch, read in a sandbox of its own: a crafted file that takes over a demuxer
// here gets nothing of the user's, and a crash, a hang or a greedy index fails that one
// file, never the program that asked. The protocol is in ProbeCodec.h.
#include "ProbeServer.h"
#include "StreamFacts.h"
#include "protocol/ProbeCodec.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    // It never outlives the program that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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
