// veltrano-probe: what libavformat (the library the encoder is built on) learns of each
// source of a batch, read in a sandbox of its own: a crafted file that takes over a demuxer
// here gets nothing of the user's, and a crash, a hang or a greedy index fails that one
// file, never the program that asked. The protocol is in ProbeProtocol.h.
#include "ProbeServer.h"
#include "StreamFacts.h"
#include "files/ProbeProtocol.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // It never outlives the program that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || ::getppid() != pid_t(std::atol(argv[1]))) return 2;
    ServeProbes(STDIN_FILENO, [](int source, char request, std::FILE* answer) {
        if (request == CountRequest)
            WriteFrameCount(CountFrames(source), answer);
        else
            WriteStreamFacts(ReadStreamFacts(source), answer);
    });
    return 0;
}
