// veltrano-run: runs one program (the encoder) for Veltrano and settles the file it writes.
// The protocol is in RunnerCodec.h. The window and the command line start
// the encoder through it, so a result is settled, and a failed one cleaned away, even when
// the program that started it has ended meanwhile.
#include "EncoderPosition.h"
#include "files/AviFiles.h"
#include "files/ResultFiles.h"
#include "protocol/RunnerCodec.h"
#include "sandbox/Sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Default handling and no blocked signals, whatever we inherited from whoever started us.
void resetSignals(const sigset_t& mask) {
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// The program parses the source: it reads that, writes its result, runs itself, and reaches
// nothing else of the user's.
bool confine(const RunnerCall& arguments) {
    Sandbox::Reach reach;
    reach.readable.push_back(RunnerFd::Source);
    if (arguments.finalName)
        reach.writable.push_back(arguments.copyIn ? RunnerFd::PrivateResult : RunnerFd::ResultFile);
    const int program = arguments.programFd
                            ? RunnerFd::Program
                            : ::open(arguments.command.front().c_str(), O_PATH | O_CLOEXEC);
    reach.executable.push_back(program);
    return Sandbox::ConfineThisProcess(reach);
}

[[noreturn]] void runProgram(const RunnerCall& arguments, pid_t runner, int output) {
    // The program never runs on alone: it dies with its runner.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != runner) ::_exit(CannotStartProgram);
    sigset_t none;
    sigemptyset(&none);
    resetSignals(none);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    // A result that grows past its bound ends the program (SIGXFSZ) at that very byte; a
    // tighter limit of the user's stays.
    rlimit mostBytes;
    ::getrlimit(RLIMIT_FSIZE, &mostBytes);
    mostBytes.rlim_cur = std::min(mostBytes.rlim_cur, rlim_t(arguments.mostBytes));
    mostBytes.rlim_max = std::min(mostBytes.rlim_max, rlim_t(arguments.mostBytes));
    if ((arguments.mostBytes > 0 && ::setrlimit(RLIMIT_FSIZE, &mostBytes) != 0) ||
        !confine(arguments)) {
        std::fprintf(stderr, "veltrano-run: the sandbox could not be set up: %s\n",
                     std::strerror(errno));
        ::_exit(CannotStartProgram);
    }
    std::vector<char*> command;
    for (const std::string& word : arguments.command)
        command.push_back(const_cast<char*>(word.c_str()));
    command.push_back(nullptr);
    if (arguments.programFd)
        ::fexecve(RunnerFd::Program, command.data(), environ);
    else
        ::execv(command.front(), command.data());
    ::_exit(CannotStartProgram);
}

// What the program said, for the report of a failure: its first lines, where it says what
// it could not open, and its last ones, where it says why it stopped.
class OutputKept {
public:
    void append(const char* bytes, size_t size) {
        const size_t toHead = std::min(size, HeadSize - std::min(HeadSize, head_.size()));
        head_.append(bytes, toHead);
        tail_.append(bytes + toHead, size - toHead);
        if (tail_.size() > 2 * TailSize) {
            tail_.erase(0, tail_.size() - TailSize);
            cut_ = true;
        }
    }
    void writeTo(int fd) const {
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

private:
    static constexpr size_t HeadSize = 4096, TailSize = 8192;
    std::string head_, tail_;
    bool cut_ = false;
};

// Whether the program that started us has ended: we are then some other process's child.
bool callerGone(const RunnerCall& arguments) {
    return arguments.caller > 0 && ::getppid() != arguments.caller;
}

// Told that the caller has ended (SIGCONT, our parent-death signal): nothing of ours stays
// suspended with no one left to resume it. Answers whether we are to end with it.
bool afterCallerEnded(const RunnerCall& arguments) {
    static bool resumed = false;       // once: our own SIGCONT comes back to us
    if (!resumed) ::kill(0, SIGCONT);  // our process group: the runner and its program
    resumed = true;
    return arguments.endsWithCaller;
}

// True when a stop signal was waiting; sets `stopSignal` to it. A SIGCONT is a stop only when
// it tells that the caller we end with has ended.
bool stopAsked(int stopSignals, const RunnerCall& arguments, int& stopSignal) {
    signalfd_siginfo signal;
    while (::read(stopSignals, &signal, sizeof signal) == sizeof signal) {
        if (signal.ssi_signo != SIGCONT) {
            stopSignal = int(signal.ssi_signo);
            return true;
        }
        if (callerGone(arguments) && afterCallerEnded(arguments)) {
            stopSignal = SIGTERM;
            return true;
        }
    }
    return false;
}

// Whether the disk of `file` has less room left than it keeps for the rest of the system:
// the smaller of 64 MiB and a hundredth of the disk.
bool DiskNearlyFull(int file) {
    struct statvfs disk;
    if (::fstatvfs(file, &disk) != 0) return false;
    const double size = double(disk.f_blocks) * double(disk.f_frsize);
    const double left = double(disk.f_bavail) * double(disk.f_frsize);
    return left < std::min(64.0 * 1024 * 1024, size / 100);
}

// Reads the program's output until it ends or a stop signal arrives; a stop kills it
// through its pidfd, which cannot reach another process that got its pid. While it writes
// `written` (-1: nothing), the disk is looked at every moment: the program is killed when
// the disk nearly fills, and `diskFilled` set.
int follow(pid_t child, int output, int stopSignals, const RunnerCall& arguments, OutputKept& kept,
           EncoderPosition* position, int written, bool& diskFilled) {
    constexpr int DiskLookEveryMilliseconds = 250;
    int stopSignal = 0;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    auto kill = [&] {
        if (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0)
            ::kill(child, SIGKILL);  // not reaped yet: the pid is still its own
    };
    pollfd waited[] = {{output, POLLIN, 0}, {stopSignals, POLLIN, 0}, {pidfd, POLLIN, 0}};
    bool outputOpen = true, ended = false;
    while (outputOpen && !ended) {
        const int ready = ::poll(waited, 3, written >= 0 ? DiskLookEveryMilliseconds : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (written >= 0 && !diskFilled && !stopSignal && DiskNearlyFull(written)) {
            diskFilled = true;
            kill();
        }
        int asked = 0;  // read whenever it is there, or poll would not wait again
        if ((waited[1].revents & POLLIN) && stopAsked(stopSignals, arguments, asked) &&
            !stopSignal) {
            stopSignal = asked;
            kill();
        }
        // An ended program may leave a descendant holding the pipe: read what is there.
        ended = waited[2].revents != 0;
        if (waited[0].revents == 0) continue;
        char buffer[8192];
        ssize_t got;
        while ((got = ::read(output, buffer, sizeof buffer)) > 0) {
            kept.append(buffer, size_t(got));
            if (position) position->follow(buffer, size_t(got));
        }
        outputOpen = got != 0 && (got > 0 || errno == EAGAIN || errno == EINTR);
    }
    if (pidfd >= 0) ::close(pidfd);
    return stopSignal;
}

// Nothing started: the stand-in goes, and the exit code tells whether the system was only
// short of processes or descriptors for now.
int startFailure(const RunnerCall& arguments, int error) {
    if (arguments.finalName)
        RemoveHiddenFile(RunnerFd::OutputFolder, arguments.hiddenName, RunnerFd::ResultFile);
    const bool forNow = error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
    return forNow ? ProgramNotStartedForNow : CannotStartProgram;
}

off_t SizeOf(int file) {
    struct stat status;
    return ::fstat(file, &status) == 0 ? status.st_size : 0;
}

int exitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    return (code >= FirstReservedCode && code < 128) ? ProgramUsedReservedCode : code;
}

}  // namespace

int main(int argc, char** argv) {
    // Asked to stop (Ctrl-C in the command line, a closing session), the program goes
    // first, then the runner cleans up as after any failure: the signals are read, never
    // handled in between.
    sigset_t stops;
    sigemptyset(&stops);
    // SIGCONT as well: it continues us all the same, and tells of our caller's end.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCONT}) sigaddset(&stops, signal);
    resetSignals(stops);
    ::signal(SIGPIPE, SIG_IGN);  // whoever reads our standard error may be gone
    const int stopSignals = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);

    const std::optional<RunnerCall> call = ReadRunnerArguments(argc, argv);
    if (!call) {
        std::fprintf(stderr,
                     "veltrano-run: a call of another version of the runner's protocol (this is "
                     "version %d), or arguments it cannot take\n",
                     RunnerProtocol::Version);
        return CallRefused;
    }
    const RunnerCall& arguments = *call;
    // The program never reaches the output folder; it writes the result file only where it
    // can open that file again itself.
    if (arguments.finalName) ::fcntl(RunnerFd::OutputFolder, F_SETFD, FD_CLOEXEC);
    if (arguments.copyIn) ::fcntl(RunnerFd::ResultFile, F_SETFD, FD_CLOEXEC);
    if (arguments.placedList) ::fcntl(RunnerFd::PlacedResults, F_SETFD, FD_CLOEXEC);
    if (arguments.progress) ::fcntl(RunnerFd::Progress, F_SETFD, FD_CLOEXEC);

    // Whatever ends our caller, even SIGKILL while it had us suspended, continues us.
    if (arguments.caller > 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGCONT);
        if (callerGone(arguments) && afterCallerEnded(arguments)) {
            if (arguments.finalName)
                RemoveHiddenFile(RunnerFd::OutputFolder, arguments.hiddenName,
                                 RunnerFd::ResultFile);
            return StoppedAsAsked;
        }
    }

    int output[2];
    if (stopSignals < 0 || ::pipe2(output, O_CLOEXEC) != 0) return startFailure(arguments, errno);
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    const pid_t runner = ::getpid();
    Sandbox::AdoptDescendants();
    const pid_t child = ::fork();
    if (child == 0) runProgram(arguments, runner, output[1]);
    if (child < 0) return startFailure(arguments, errno);
    ::close(output[1]);

    OutputKept kept;
    EncoderPosition position(RunnerFd::Progress);
    const int written = !arguments.finalName ? -1
                        : arguments.copyIn   ? RunnerFd::PrivateResult
                                             : RunnerFd::ResultFile;
    bool diskFilled = false;
    int stopSignal = follow(child, output[0], stopSignals, arguments, kept,
                            arguments.progress ? &position : nullptr, written, diskFilled);
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // Nothing the program started goes on: from here on, no one but us holds its result.
    Sandbox::EndDescendants();
    int code = ended == child ? exitCodeOf(status) : ProgramLost;
    ::close(output[0]);

    // A stop that came in while the program ended still wins: nothing is placed.
    if (stopSignal || stopAsked(stopSignals, arguments, stopSignal))
        code = 128 + stopSignal;
    else if (diskFilled)
        code = arguments.copyIn ? PrivateResultFillsDisk : ResultFillsDisk;
    else if (arguments.mostBytes > 0 && SizeOf(written) >= arguments.mostBytes)
        code = ResultTooLarge;
    // Past 1 GiB the encoder states the length of the first part only: a result says its
    // whole length before it is judged and placed.
    if (code == 0 && written >= 0) CorrectTotalFrames(written);
    if (arguments.finalName) {
        const int file = RunnerFd::ResultFile;
        // Only a complete result is copied in; the stand-in is then settled as any other.
        if (code == 0 && arguments.copyIn)
            code = !IsCompleteAvi(RunnerFd::PrivateResult)
                       ? (IsDiskFull(RunnerFd::PrivateResult) ? PrivateResultOnFullDisk
                                                              : ResultIncomplete)
                   : !CopyFileContents(RunnerFd::PrivateResult, file)
                       ? (IsDiskFull(file) ? ResultOnFullDisk : ResultNotPlaced)
                       : 0;
        const timespec dates[2] = {arguments.dates ? arguments.dates->first : timespec{},
                                   arguments.dates ? arguments.dates->second : timespec{}};
        if (code == 0)
            code = PlaceResult(file, RunnerFd::OutputFolder, arguments.hiddenName,
                               arguments.finalName->c_str(), RunnerFd::Source,
                               arguments.placedList ? RunnerFd::PlacedResults : -1,
                               arguments.dates ? dates : nullptr);
        else
            RemoveHiddenFile(RunnerFd::OutputFolder, arguments.hiddenName, file);
    }
    kept.writeTo(STDERR_FILENO);
    return code;
}
