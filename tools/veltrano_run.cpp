// veltrano-run: runs one program (the encoder) for Veltrano and settles the file it writes.
// The protocol is in platform/RunnerProtocol.h. The window and the command line start the
// encoder through it, so a result is settled, and a failed one cleaned away, even when the
// program that started it has ended meanwhile.
#include "engine/system/ResultFiles.h"
#include "engine/system/RunnerProtocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

volatile sig_atomic_t stopSignal = 0;
volatile pid_t program = 0;

// Asked to stop (Ctrl-C in the command line, a closing session): the program goes first,
// then the runner cleans up as after any failure.
void stop(int signal) {
    stopSignal = signal;
    if (program > 0) ::kill(program, SIGKILL);
}

void resetSignals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
}

struct Arguments {
    bool programFd = false;
    bool result = false;
    const char* workName = nullptr;
    const char* written = nullptr;
    const char* finalName = nullptr;
    char** program = nullptr;  // PROGRAM ARGUMENT... NULL
};

bool parse(int argc, char** argv, Arguments& arguments) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--program-fd") == 0) {
            arguments.programFd = true;
        } else if (std::strcmp(argv[i], "--result") == 0 && i + 3 < argc) {
            arguments.result = true;
            arguments.workName = argv[++i];
            arguments.written = argv[++i];
            arguments.finalName = argv[++i];
        } else {
            return false;
        }
    }
    if (i + 1 >= argc) return false;
    arguments.program = argv + i + 1;
    return true;
}

[[noreturn]] void runProgram(const Arguments& arguments, pid_t runner, int output) {
    // The program never runs on alone: it dies with its runner.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != runner) ::_exit(CannotStartProgram);
    resetSignals();
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    if (arguments.programFd)
        ::fexecve(RunnerFd::Program, arguments.program, environ);
    else
        ::execv(arguments.program[0], arguments.program);
    ::_exit(CannotStartProgram);
}

// The last bytes the program wrote, for the report of a failure.
void keepTail(std::string& tail, const char* bytes, size_t size) {
    constexpr size_t Kept = 4096;
    tail.append(bytes, size);
    if (tail.size() > 2 * Kept) tail.erase(0, tail.size() - Kept);
}

int exitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    return (code >= ProgramUsedReservedCode && code < 128) ? ProgramUsedReservedCode : code;
}

}  // namespace

int main(int argc, char** argv) {
    resetSignals();
    ::signal(SIGPIPE, SIG_IGN);  // whoever reads our standard error may be gone
    struct sigaction onStop {};
    onStop.sa_handler = stop;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &onStop, nullptr);

    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr,
                     "usage: %s [--program-fd] [--result WORK_NAME WRITTEN FINAL] -- PROGRAM "
                     "[ARGUMENT...]\n",
                     argv[0]);
        return 2;
    }
    if (arguments.result) ::fcntl(RunnerFd::OutputFolder, F_SETFD, FD_CLOEXEC);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return CannotStartProgram;
    const pid_t runner = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) runProgram(arguments, runner, output[1]);
    program = child;
    ::close(output[1]);
    if (stopSignal && child > 0) ::kill(child, SIGKILL);

    std::string tail;
    char buffer[4096];
    for (ssize_t got; child > 0 && (got = ::read(output[0], buffer, sizeof buffer)) != 0;)
        if (got > 0)
            keepTail(tail, buffer, size_t(got));
        else if (errno != EINTR)
            break;
    ::close(output[0]);

    int code = CannotStartProgram;
    if (child > 0) {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        code = ended == child ? exitCodeOf(status) : ProgramLost;
    }
    if (stopSignal) code = 128 + stopSignal;

    if (arguments.result) {
        if (code == 0) {
            switch (SettleResultFile(RunnerFd::WorkFolder, arguments.written,
                                     RunnerFd::OutputFolder, arguments.finalName)) {
                case SettleResult::Kept:
                    break;
                case SettleResult::Incomplete:
                    code = ResultIncomplete;
                    break;
                case SettleResult::CannotPlace:
                    code = ResultNotPlaced;
                    break;
            }
        }
        RemoveWorkFolder(RunnerFd::OutputFolder, arguments.workName, RunnerFd::WorkFolder);
    }
    if (!tail.empty()) (void)!::write(STDERR_FILENO, tail.data(), tail.size());
    return code;
}
