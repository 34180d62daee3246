#pragma once

#include <string>
#include <vector>

// The confinement of the children that parse a source (the encoder, the stream probe): a
// crafted video that takes over a decoder there gets nothing of the user's. Plain POSIX and
// libseccomp, no Qt: the runner and the probe set it up in the child itself, before it
// parses a byte, and it holds across exec.
//
//   - no new privileges, no core dumps;
//   - Landlock, at the highest ABI the kernel offers: read the system's library and data
//     folders, execute only the program and the loader it names, read the source, write the
//     result, nothing else (no home folder, no /tmp, no other process's /proc entry); no TCP
//     (ABI 4), no signals out of the sandbox and no abstract sockets (ABI 6);
//   - seccomp: no new process (threads only), no sockets of any family, no io_uring (which
//     could make them), no ptrace or reading other processes, no namespaces or mounts, no
//     keyrings, no BPF, no personality change, no signal but to itself, no keystrokes into a
//     terminal (TIOCSTI, TIOCLINUX), no perf_event_open or userfaultfd.
//
// Each layer is used where the kernel has it; converting goes on with the layers there are.
namespace Sandbox {

struct Layers {
    int landlockAbi = 0;  // 0: the kernel offers no Landlock
    bool seccomp = false;
};

// What this kernel offers.
Layers Offered();
// In a few words: "Landlock ABI 6, seccomp", "seccomp only (this kernel offers no Landlock)".
std::string Describe(const Layers& layers);

// What a confined process may reach besides the system's folders: descriptors, open here.
struct Reach {
    std::vector<int> readable;    // files it reads (the source)
    std::vector<int> writable;    // files it writes (the result)
    std::vector<int> executable;  // programs it runs (the staged encoder)
};

// A program's file, open to run it: read where it may be (its header names its loader).
int OpenToRun(const char* path);

// Makes this process the one that inherits every orphan among its descendants (the child
// subreaper), so EndDescendants can find them all: call it before starting what is confined.
void AdoptDescendants();
// Kills and reaps every child and descendant left (they are all children by then, once their
// parents have gone), until none is left: nothing confined outlives its program, or holds a
// file it wrote open after the file is judged. Where seccomp is in force none can have been
// made; this holds where the kernel offers no seccomp. Call it once the program has been
// reaped.
void EndDescendants();

// Confines this process and all it runs from now on. False, with errno set, when a layer
// the kernel offers could not be put in place: nothing may run then.
bool ConfineThisProcess(const Reach& reach);

}  // namespace Sandbox
