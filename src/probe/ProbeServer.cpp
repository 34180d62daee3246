#include "ProbeServer.h"

#include "protocol/ProbeCodec.h"
#include "sandbox/Sandbox.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

// The address space this process has now, with its libraries loaded, in bytes.
long AddressSpaceNow() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

void LimitReaderMemory(long addressSpace) {
    const rlim_t memory = rlim_t(addressSpace + ProbeLimits::MostMemoryMiB * 1024 * 1024);
    const rlimit memoryLimit{memory, memory};
    ::setrlimit(RLIMIT_AS, &memoryLimit);
}

namespace {
// A greedy index or a huge picture fails an allocation here, within moments, instead of
// holding the machine's memory; a loop that never asks the clock is ended by the processor
// time it may use.
void Limit(long addressSpace) {
    LimitReaderMemory(addressSpace);
    const rlim_t seconds = ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds;
    const rlimit processorTime{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &processorTime);
}

// A request: its message and, when it carries them, the source and the answer.
struct Request {
    ssize_t size = 0;  // 0: the caller has gone
    char byte = 0;
    int source = -1, answer = -1;
};

Request Receive(int socket) {
    Request request;
    iovec data{&request.byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    do request.size = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (request.size < 0 && errno == EINTR);
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        int fds[2] = {-1, -1};
        const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        std::memcpy(fds, CMSG_DATA(part), std::min<size_t>(count, 2) * sizeof(int));
        if (count == 2) {
            request.source = fds[0];
            request.answer = fds[1];
        } else {
            for (size_t i = 0; i < count && i < 2; ++i) ::close(fds[i]);
        }
    }
    return request;
}

[[noreturn]] void BeReader(const Request& request, int socket, long addressSpace,
                           const std::function<void(int, char, std::FILE*)>& read) {
    ::close(socket);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the server
    Limit(addressSpace);
    std::FILE* answer = ::fdopen(request.answer, "w");
    if (!answer) ::_exit(1);
    if (Sandbox::ConfineThisProcess({{request.source}, {}, {}}))
        read(request.source, request.byte, answer);
    else
        std::fputs(
            WriteProbeFacts(ProbeFacts::Unreadable("the reader could not be confined")).c_str(),
            answer);
    // Ends at once: nothing the library built needs tearing down, and a leak checker (in
    // sanitized builds) could not trace this process inside its sandbox.
    ::_exit(std::fflush(answer) == 0 ? 0 : 1);
}

enum class Ending { Ended, Late, Stopped, CallerGone };

// Waits for the reader to end, ending it at its time limit or when the caller asks.
Ending AwaitReader(pid_t reader, int socket) {
    const int pidfd = int(::syscall(SYS_pidfd_open, reader, 0));
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::seconds(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds);
    Ending ending = Ending::Ended;
    for (bool ended = false; !ended;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waited[] = {{pidfd, POLLIN, 0}, {socket, POLLIN, 0}};
        const int ready = ::poll(waited, 2, int(std::max<long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 || (waited[1].revents != 0 && waited[0].revents == 0)) {
            if (ready == 0) {
                ending = Ending::Late;
            } else {  // a stop, or the caller has gone
                const Request stop = Receive(socket);
                for (const int fd : {stop.source, stop.answer})
                    if (fd >= 0) ::close(fd);
                ending = stop.size > 0 ? Ending::Stopped : Ending::CallerGone;
            }
            if (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0)
                ::kill(reader, SIGKILL);  // not reaped yet: the pid is still the reader's
        }
        ended = ending != Ending::Ended || waited[0].revents != 0 || pidfd < 0;
    }
    if (pidfd >= 0) ::close(pidfd);
    return ending;
}

std::string EndLine(Ending ending, int status) {
    switch (ending) {
        case Ending::Late:
            return ProbeEndLine(ReaderEnd::Late);
        case Ending::Stopped:
        case Ending::CallerGone:
            return ProbeEndLine(ReaderEnd::Stopped);
        case Ending::Ended:
            break;
    }
    if (WIFSIGNALED(status)) return ProbeEndLine(ReaderEnd::Signal, WTERMSIG(status));
    return ProbeEndLine(ReaderEnd::Exited, WEXITSTATUS(status));
}

void Write(int fd, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // the caller stopped waiting
        written += std::size_t(wrote);
    }
}
}  // namespace

void ServeProbes(int socket, int callersVersion,
                 const std::function<void(int, char, std::FILE*)>& read) {
    ::signal(SIGPIPE, SIG_IGN);  // a caller that stopped waiting may close its answer first
    // Ctrl-Z at a terminal suspends the caller's whole process group: a reader suspended
    // mid-read would leave the caller waiting for its answer, unable to suspend itself. A
    // reader is short and limited in time: it finishes, and then the caller suspends.
    ::signal(SIGTSTP, SIG_IGN);
    const long addressSpace = AddressSpaceNow();
    Sandbox::AdoptDescendants();
    for (;;) {
        const Request request = Receive(socket);
        if (request.size <= 0) return;
        if (request.source < 0) continue;  // a stop that came after its reader ended
        // The probe's first line, before anything of the reader's.
        Write(request.answer, ProbeOpeningLine());
        if (callersVersion != ProbeProtocol::Version) {
            Write(request.answer, ProbeEndLine(ReaderEnd::AnotherVersion));
            ::close(request.source);
            ::close(request.answer);
            continue;
        }
        const pid_t reader = ::fork();
        if (reader == 0) BeReader(request, socket, addressSpace, read);
        const int forkError = errno;
        ::close(request.source);
        Ending ending = Ending::Ended;
        int status = 0;
        if (reader > 0) {
            ending = AwaitReader(reader, socket);
            while (::waitpid(reader, &status, 0) < 0 && errno == EINTR) {
            }
            Sandbox::EndDescendants();  // nothing the reader started reads on
        }
        // A reader the system had no process for is told as such: a later try may work.
        Write(request.answer,
              reader < 0 ? ProbeEndLine(ReaderEnd::Unstarted, forkError) : EndLine(ending, status));
        ::close(request.answer);
        if (ending == Ending::CallerGone) return;
    }
}
