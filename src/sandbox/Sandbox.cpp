#include "Sandbox.h"

#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Landlock's interface, spelt out here: the kernel headers of older releases stop at ABI 2.
namespace landlock {
constexpr long CreateRuleset = 444, AddRule = 445, RestrictSelf = 446;
constexpr uint32_t AskVersion = 1;
constexpr int PathBeneath = 1;

constexpr uint64_t Execute = 1 << 0, WriteFile = 1 << 1, ReadFile = 1 << 2, ReadDir = 1 << 3,
                   Refer = 1 << 13, Truncate = 1 << 14, IoctlDev = 1 << 15;
constexpr uint64_t FileSystemAbi1 = (1 << 13) - 1;  // execute … make a symbolic link
constexpr uint64_t BindTcp = 1 << 0, ConnectTcp = 1 << 1;
constexpr uint64_t AbstractUnixSocket = 1 << 0, Signal = 1 << 1;

struct RulesetAttributes {
    uint64_t handledFileSystem, handledNetwork, scoped;
};
struct [[gnu::packed]] PathBeneathAttributes {
    uint64_t allowed;
    int32_t parentFd;
};

// What an ABI knows of: the rest is left unhandled (and so allowed) by older kernels.
RulesetAttributes Handled(int abi) {
    RulesetAttributes handled{FileSystemAbi1, 0, 0};
    if (abi >= 2) handled.handledFileSystem |= Refer;
    if (abi >= 3) handled.handledFileSystem |= Truncate;
    if (abi >= 4) handled.handledNetwork = BindTcp | ConnectTcp;
    if (abi >= 5) handled.handledFileSystem |= IoctlDev;
    if (abi >= 6) handled.scoped = AbstractUnixSocket | Signal;
    return handled;
}
// The kernel reads as much of the attributes as the ABI it offers has fields.
size_t AttributesSize(int abi) {
    return abi >= 6   ? sizeof(RulesetAttributes)
           : abi >= 4 ? 2 * sizeof(uint64_t)
                      : sizeof(uint64_t);
}
}  // namespace landlock

int LandlockAbi() {
    const long abi = ::syscall(landlock::CreateRuleset, nullptr, 0, landlock::AskVersion);
    return abi > 0 ? int(abi) : 0;
}

bool SeccompOffered() {
    return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
}

// What the encoder reads of the system: its libraries and their data, the loader's cache,
// the font configuration (for its subtitles), its own settings, and what the C library and
// its threads ask of the processor and memory.
constexpr const char* SystemFolders[] = {"/usr",
                                         "/lib",
                                         "/lib64",
                                         "/lib32",
                                         "/etc/ld.so.cache",
                                         "/etc/fonts",
                                         "/etc/mplayer",
                                         "/var/cache/fontconfig",
                                         "/sys/devices/system/cpu",
                                         "/sys/devices/system/node"};

// Allows `access` (as far as the ABI handles it) beneath what `fd` is; a rule that cannot be
// made only leaves that thing unreachable.
void Allow(int ruleset, int fd, uint64_t access, uint64_t handled) {
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0) return;
    if (!S_ISDIR(status.st_mode))
        access &= landlock::Execute | landlock::WriteFile | landlock::ReadFile |
                  landlock::Truncate | landlock::IoctlDev;
    const landlock::PathBeneathAttributes rule{access & handled, fd};
    ::syscall(landlock::AddRule, ruleset, landlock::PathBeneath, &rule, 0);
}

void AllowPath(int ruleset, const char* path, uint64_t access, uint64_t handled) {
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;  // not on this system
    Allow(ruleset, fd, access, handled);
    ::close(fd);
}

// The loader an ELF file names (PT_INTERP), opened; -1 for a static one or no ELF file.
int OpenLoaderOf(int program) {
    Elf64_Ehdr header;
    if (::pread(program, &header, sizeof header, 0) != ssize_t(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return -1;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (::pread(program, &segment, sizeof segment,
                    off_t(header.e_phoff + i * sizeof segment)) != ssize_t(sizeof segment))
            return -1;
        if (segment.p_type != PT_INTERP) continue;
        char path[256] = {};
        if (segment.p_filesz == 0 || segment.p_filesz >= sizeof path ||
            ::pread(program, path, segment.p_filesz, off_t(segment.p_offset)) !=
                ssize_t(segment.p_filesz))
            return -1;
        return Sandbox::OpenToRun(path);
    }
    return -1;
}

// The interpreter a script names on its first line ("#!/bin/sh"), opened; -1 for no script.
int OpenInterpreterOf(int program) {
    char line[256] = {};
    const ssize_t got = ::pread(program, line, sizeof line - 1, 0);
    if (got < 3 || line[0] != '#' || line[1] != '!') return -1;
    char* path = line + 2;
    while (*path == ' ' || *path == '\t') ++path;
    path[std::strcspn(path, " \t\n")] = '\0';
    return Sandbox::OpenToRun(path);
}

// Allows running `program` and what the kernel runs to start it: the loader it names, or
// the interpreter a script names and that one's loader.
void AllowRunning(int ruleset, int program, uint64_t handled) {
    const uint64_t run = landlock::Execute | landlock::ReadFile;
    Allow(ruleset, program, run, handled);
    const int interpreter = OpenInterpreterOf(program);
    const int loader = OpenLoaderOf(interpreter >= 0 ? interpreter : program);
    for (const int starter : {interpreter, loader}) {
        Allow(ruleset, starter, run, handled);
        if (starter >= 0) ::close(starter);
    }
}

bool Landlock(int abi, const Sandbox::Reach& reach) {
    const landlock::RulesetAttributes handled = landlock::Handled(abi);
    const int ruleset =
        int(::syscall(landlock::CreateRuleset, &handled, landlock::AttributesSize(abi), 0));
    if (ruleset < 0) return false;
    const uint64_t fs = handled.handledFileSystem;
    const uint64_t read = landlock::ReadFile | landlock::ReadDir;
    for (const char* folder : SystemFolders) AllowPath(ruleset, folder, read, fs);
    // Its own entry in /proc (its status, its descriptors), no other process's: the entry
    // of this pid, which an exec keeps.
    AllowPath(ruleset, "/proc/self", read, fs);
    for (int fd : reach.readable) Allow(ruleset, fd, landlock::ReadFile, fs);
    // The encoder opens its output to read and write, and truncates it.
    for (int fd : reach.writable)
        Allow(ruleset, fd, landlock::ReadFile | landlock::WriteFile | landlock::Truncate, fs);
    for (int fd : reach.executable) AllowRunning(ruleset, fd, fs);
    const bool restricted = ::syscall(landlock::RestrictSelf, ruleset, 0) == 0;
    const int error = errno;
    ::close(ruleset);
    errno = error;
    return restricted;
}

// Refused calls return an error, never kill: a decoder that merely asks (a library probing
// for a socket, a personality query) goes on, and one taken over gets nothing.
bool Seccomp() {
    const scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    bool built = true;
    auto refuse = [&](const char* name, int error, std::initializer_list<scmp_arg_cmp> when) {
        const int call = ::seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR) return;  // this system has no such call
        built = built && ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(error), call,
                                                  unsigned(when.size()), when.begin()) == 0;
    };
    for (const char* name :
         {// no sockets of any family; io_uring could make them past this filter
          "socket", "socketpair", "io_uring_setup", "io_uring_enter", "io_uring_register",
          // nothing of another process
          "ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd", "kcmp",
          // no namespaces, no mounts
          "unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "fsopen", "fsconfig",
          "fsmount", "fspick", "move_mount", "open_tree", "mount_setattr",
          // no keyrings, no BPF
          "keyctl", "add_key", "request_key", "bpf",
          // signals only to itself (checked below): these name a thread or a pidfd
          "tkill", "pidfd_send_signal"})
        refuse(name, EPERM, {});
    // No new process: nothing confined may outlive its encoder or reader, hold its result
    // open after it was judged, or fill the machine with copies of itself. Neither mencoder
    // nor libavformat starts one; threads are still made (clone with CLONE_THREAD). clone3
    // passes its flags in memory, which a filter cannot read: the C library then falls back
    // to clone, whose flags it can.
    refuse("clone3", ENOSYS, {});
    for (const char* name : {"fork", "vfork"}) refuse(name, EPERM, {});
    refuse("clone", EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    for (const scmp_datum_t space : {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                     CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET})
        refuse("clone", EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, space, space)});
    // Nothing typed into a terminal or read from a console (CVE-2017-5226). The kernel reads
    // the request as 32 bits, so a request with higher bits set is the same one: only those
    // 32 are compared (libseccomp's 32-bit comparison of equality still reads all 64).
    for (const scmp_datum_t request : {TIOCSTI, TIOCLINUX})
        refuse("ioctl", EPERM, {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffff, request)});
    // No processor counters (side channels) and no page-fault handlers (the usual lever to
    // win a kernel race).
    for (const char* name : {"perf_event_open", "userfaultfd"}) refuse(name, EPERM, {});
    refuse("personality", EPERM, {SCMP_A0_32(SCMP_CMP_NE, 0xffffffff)});  // asking is fine
    const scmp_datum_t self = scmp_datum_t(::getpid());
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        refuse(name, EPERM, {SCMP_A0_32(SCMP_CMP_NE, self)});
    const bool loaded = built && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return loaded;
}

}  // namespace

namespace Sandbox {

Layers Offered() {
    return {LandlockAbi(), SeccompOffered()};
}

std::string Describe(const Layers& layers) {
    const std::string landlock = "Landlock ABI " + std::to_string(layers.landlockAbi);
    if (layers.landlockAbi > 0 && layers.seccomp) return landlock + ", seccomp";
    if (layers.landlockAbi > 0) return landlock + " only (this kernel offers no seccomp)";
    if (layers.seccomp) return "seccomp only (this kernel offers no Landlock)";
    return "none (this kernel offers neither Landlock nor seccomp)";
}

int OpenToRun(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : ::open(path, O_PATH | O_CLOEXEC);
}

void AdoptDescendants() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void EndDescendants() {
    // Our children are ours to reap, so a pid listed here cannot be another process's yet.
    const std::string listed = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
    for (;;) {
        std::vector<pid_t> children;
        if (std::FILE* list = std::fopen(listed.c_str(), "re")) {
            for (long pid; std::fscanf(list, "%ld", &pid) == 1;) children.push_back(pid_t(pid));
            std::fclose(list);
        }
        if (children.empty()) {
            if (::waitpid(-1, nullptr, WNOHANG) > 0) continue;  // one the list missed
            return;
        }
        for (const pid_t child : children) ::kill(child, SIGKILL);
        // Once one is reaped, the orphans it left are our children: the next round's.
        for (const pid_t child : children)
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

bool ConfineThisProcess(const Reach& reach) {
    const rlimit noCore{0, 0};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0)
        return false;
    const Layers layers = Offered();
    if (layers.landlockAbi > 0 && !Landlock(layers.landlockAbi, reach)) return false;
    return !layers.seccomp || Seccomp();
}

}  // namespace Sandbox
