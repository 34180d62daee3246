// The stream probe with a reader that fails on request: a source that starts with "CRASH"
// crashes its reader, one that starts with "HANG" keeps it waiting for ever, one that starts
// with "SLOW" keeps it waiting for 1.5 s first, and one that starts with "LIE\n" has it answer
// the rest of the file, as a reader taken over would; any other is read as veltrano-probe
// reads it. With STAND_IN_COUNTS_HANG set, every count of frames keeps it waiting for ever.
// With STAND_IN_OTHER_CALLER set, it takes every caller for one of another protocol version,
// as after an upgrade. The server, the sandbox and the limits are the real ones.
#include "probe/ProbeServer.h"
#include "probe/StreamFacts.h"
#include "protocol/ProbeCodec.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int callersVersion = 0;
    long caller = 0;
    if (!ReadProbeArguments(argc, argv, callersVersion, caller) || ::getppid() != pid_t(caller))
        return 2;
    if (std::getenv("STAND_IN_OTHER_CALLER")) callersVersion = ProbeProtocol::Version + 1;
    const bool countsHang = std::getenv("STAND_IN_COUNTS_HANG") != nullptr;
    ServeProbes(STDIN_FILENO, callersVersion,
                [countsHang](int source, char request, std::FILE* answer) {
                    if (countsHang && request == CountRequest)
                        for (;;) ::pause();
                    char head[5] = {};
                    if (::pread(source, head, sizeof head, 0) < 0) return;
                    if (std::memcmp(head, "CRASH", 5) == 0) {
                        ::signal(SIGSEGV, SIG_DFL);  // whatever handler a sanitizer put there
                        ::raise(SIGSEGV);
                    }
                    if (std::memcmp(head, "HANG", 4) == 0)
                        for (;;) ::pause();
                    if (std::memcmp(head, "SLOW", 4) == 0) ::usleep(1'500'000);
                    if (std::memcmp(head, "LIE\n", 4) == 0) {
                        char lie[8192];
                        const ssize_t got = ::pread(source, lie, sizeof lie, 4);
                        if (got > 0) std::fwrite(lie, 1, size_t(got), answer);
                        return;
                    }
                    std::fputs(WriteProbeFacts(ReadStreamFacts(source)).c_str(), answer);
                });
    return 0;
}
