// veltrano-probe: what libavformat (the library the encoder is built on) learns of one
// source, read in a sandbox of its own: a crafted file that takes over a demuxer here gets
// nothing of the user's, and a crash, a hang or a greedy index fails that one file, never
// the program that asked. The protocol is in ProbeProtocol.h.
#include "StreamFacts.h"
#include "files/ProbeProtocol.h"
#include "sandbox/Sandbox.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
// The address space it has now, with the libraries loaded, in bytes.
long AddressSpaceNow() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

// A greedy index or a huge picture fails an allocation here, within moments, instead of
// holding the machine's memory; a loop that never asks the clock is ended by the processor
// time it may use.
void Limit() {
    const rlim_t memory = rlim_t(AddressSpaceNow() + ProbeLimits::MostMemoryMiB * 1024 * 1024);
    const rlimit addressSpace{memory, memory};
    const rlim_t seconds = ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds;
    const rlimit processorTime{seconds, seconds + 1};
    ::setrlimit(RLIMIT_AS, &addressSpace);
    ::setrlimit(RLIMIT_CPU, &processorTime);
}
}  // namespace

int main(int argc, char** argv) {
    // It never outlives the program that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || ::getppid() != pid_t(std::atol(argv[1]))) return 2;
    Limit();
    const Sandbox::Reach reach{{STDIN_FILENO}, {}, {}};
    if (!Sandbox::ConfineThisProcess(reach)) {
        std::printf("verdict unreadable\nreason the reader could not be confined\n");
        return 0;
    }
    const StreamFacts facts = ReadStreamFacts(STDIN_FILENO);
    WriteStreamFacts(facts, stdout);
    // Ends at once: nothing the library built needs tearing down, and a leak checker (in
    // sanitized builds) could not trace this process inside its sandbox.
    ::_exit(std::fflush(stdout) == 0 ? 0 : 1);
}
