#include "Children.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {
// The child holds the descriptors it is given, under their numbers, and no other. Each is
// first copied above every number given, so none is overwritten before it is copied.
bool TakeDescriptors(const ChildPlan& plan) {
    int above = STDERR_FILENO + 1;
    for (const auto& given : plan.descriptors) above = std::max(above, given.second + 1);
    std::vector<std::pair<int, int>> moved;
    for (const auto& [from, to] : plan.descriptors) {
        const int high = ::fcntl(from, F_DUPFD, above);
        if (high < 0) return false;
        moved.emplace_back(high, to);
    }
    ::close_range(STDERR_FILENO + 1, unsigned(above - 1), 0);
    for (const auto& [high, to] : moved)
        if (::dup2(high, to) != to) return false;
    ::close_range(unsigned(above), ~0U, 0);
    return true;
}

bool Confine(const ChildPlan& plan) {
    Sandbox::Reach reach = plan.reach;
    reach.executable.push_back(plan.programFd >= 0
                                   ? plan.programFd
                                   : Sandbox::OpenToRun(plan.command.front().c_str()));
    return Sandbox::ConfineThisProcess(reach);
}

[[noreturn]] void RunChild(const ChildPlan& plan, pid_t runner, int output) {
    // The program never runs on alone: it dies with its runner.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != runner) ::_exit(CannotStartProgram);
    sigset_t none;
    sigemptyset(&none);
    ResetSignals(none);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    // A file that grows past its bound ends the program (SIGXFSZ) at that very byte; a
    // tighter limit of the user's stays.
    rlimit mostBytes;
    ::getrlimit(RLIMIT_FSIZE, &mostBytes);
    mostBytes.rlim_cur = std::min(mostBytes.rlim_cur, rlim_t(plan.mostBytes));
    mostBytes.rlim_max = std::min(mostBytes.rlim_max, rlim_t(plan.mostBytes));
    if (!TakeDescriptors(plan) ||
        (plan.mostBytes > 0 && ::setrlimit(RLIMIT_FSIZE, &mostBytes) != 0) || !Confine(plan)) {
        std::fprintf(stderr, "veltrano-run: the sandbox could not be set up: %s\n",
                     std::strerror(errno));
        ::_exit(CannotStartProgram);
    }
    std::vector<char*> command;
    for (const std::string& word : plan.command) command.push_back(const_cast<char*>(word.c_str()));
    command.push_back(nullptr);
    if (plan.programFd >= 0)
        ::fexecve(plan.programFd, command.data(), environ);
    else
        ::execv(command.front(), command.data());
    ::_exit(CannotStartProgram);
}

void Kill(const Child& child) {
    if (child.ended) return;
    if (child.pidfd < 0 || ::syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0) != 0)
        ::kill(child.pid, SIGKILL);  // not reaped yet: the pid is still its own
}

// Reads what the child wrote so far; false once its output has ended.
bool ReadOutput(Child& child, bool& moved) {
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(child.output, buffer, sizeof buffer)) > 0) {
        child.kept.append(buffer, size_t(got));
        if (child.position.follow(buffer, size_t(got)) && child.counted) moved = true;
    }
    return got != 0 && (got > 0 || errno == EAGAIN || errno == EINTR);
}

void Reap(Child& child) {
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    child.code = ended == child.pid ? ExitCodeOf(status) : ProgramLost;
    child.ended = true;
    bool moved = false;
    if (child.output >= 0) ReadOutput(child, moved);  // what it wrote as it ended
    for (int* fd : {&child.output, &child.pidfd})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

void KeepProgress(const std::vector<Child>& children, int progressFile) {
    double seconds = 0;
    for (const Child& child : children)
        if (child.counted) seconds += child.position.seconds();
    char value[ProgressBytes];
    std::memcpy(value, &seconds, ProgressBytes);
    [[maybe_unused]] const ssize_t put = ::pwrite(progressFile, value, ProgressBytes, 0);
}
}  // namespace

void OutputKept::append(const char* bytes, size_t size) {
    const size_t toHead = std::min(size, HeadSize - std::min(HeadSize, head_.size()));
    head_.append(bytes, toHead);
    tail_.append(bytes + toHead, size - toHead);
    if (tail_.size() > 2 * TailSize) {
        tail_.erase(0, tail_.size() - TailSize);
        cut_ = true;
    }
}

void OutputKept::writeTo(int fd) const {
    std::string all = head_;
    if (cut_) all += '\n';  // a line cut in two must not join another
    all += tail_.size() > TailSize ? tail_.substr(tail_.size() - TailSize) : tail_;
    for (size_t at = 0; at < all.size();) {
        const ssize_t put = ::write(fd, all.data() + at, all.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        at += size_t(put);
    }
}

void ResetSignals(const sigset_t& blocked) {
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

int StartChild(const ChildPlan& plan, pid_t runner, Child& child) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return errno;
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(plan, runner, output[1]);
    const int error = errno;
    ::close(output[1]);
    if (pid < 0) {
        ::close(output[0]);
        return error;
    }
    child.pid = pid;
    child.output = output[0];
    child.counted = plan.counted;
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

bool CallerGone(const RunnerCall& call) {
    return call.caller > 0 && ::getppid() != call.caller;
}

bool AfterCallerEnded(const RunnerCall& call) {
    static bool resumed = false;       // once: our own SIGCONT comes back to us
    if (!resumed) ::kill(0, SIGCONT);  // our process group: the runner and its children
    resumed = true;
    return call.endsWithCaller;
}

int TakeStopSignal(int stopSignals, const RunnerCall& call) {
    // A SIGCONT is a stop only when it tells that the caller we end with has ended.
    signalfd_siginfo signal;
    while (::read(stopSignals, &signal, sizeof signal) == sizeof signal) {
        if (signal.ssi_signo != SIGCONT) return int(signal.ssi_signo);
        if (CallerGone(call) && AfterCallerEnded(call)) return SIGTERM;
    }
    return 0;
}

FollowEnd FollowChildren(std::vector<Child>& children, const Following& following) {
    constexpr int DiskLookEveryMilliseconds = 250;
    FollowEnd end;
    auto killAll = [&] {
        for (const Child& child : children) Kill(child);
    };
    for (;;) {
        std::vector<pollfd> waited{{following.stopSignals, POLLIN, 0}};
        bool running = false;
        for (const Child& child : children) {
            waited.push_back({child.output, POLLIN, 0});
            waited.push_back({child.pidfd, POLLIN, 0});
            running = running || !child.ended;
        }
        if (!running) break;
        const bool watching =
            !following.watchedFiles.empty() && !end.stopSignal && end.filledDiskOf < 0;
        if (::poll(waited.data(), waited.size(), watching ? DiskLookEveryMilliseconds : -1) < 0) {
            if (errno == EINTR) continue;
            killAll();  // nothing can be followed: nothing goes on unfollowed
            for (Child& child : children)
                if (!child.ended) Reap(child);
            break;
        }
        if (watching)
            for (const int file : following.watchedFiles)
                if (end.filledDiskOf < 0 && DiskNearlyFull(file)) {
                    end.filledDiskOf = file;
                    killAll();
                }
        // Read whenever it is there, or poll would not wait again.
        if (waited[0].revents & POLLIN)
            if (const int asked = TakeStopSignal(following.stopSignals, *following.call);
                asked && !end.stopSignal) {
                end.stopSignal = asked;
                killAll();
            }
        bool moved = false;
        for (size_t at = 0; at < children.size(); ++at) {
            Child& child = children[at];
            if (child.ended) continue;
            if (waited[1 + 2 * at].revents && !ReadOutput(child, moved))
                ::close(std::exchange(child.output, -1));
            // An ended program may leave a descendant holding the pipe: what is there is read.
            if ((child.pidfd >= 0 && waited[2 + 2 * at].revents) ||
                (child.pidfd < 0 && child.output < 0))
                Reap(child);
        }
        if (moved && following.progressFile >= 0) KeepProgress(children, following.progressFile);
    }
    return end;
}

bool DiskNearlyFull(int file) {
    // The smaller of 64 MiB and a hundredth of the disk is kept for the rest of the system.
    struct statvfs disk;
    if (::fstatvfs(file, &disk) != 0) return false;
    const double size = double(disk.f_blocks) * double(disk.f_frsize);
    const double left = double(disk.f_bavail) * double(disk.f_frsize);
    return left < std::min(64.0 * 1024 * 1024, size / 100);
}

int ExitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    return (code >= FirstReservedCode && code < 128) ? ProgramUsedReservedCode : code;
}
