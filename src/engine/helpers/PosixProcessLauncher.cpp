#include "ProcessLauncher.h"

#include "engine/system/SpawnAttributes.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace {

class PosixProcess final : public RunningProcess {
public:
    PosixProcess(pid_t pid, int outputPipe) : pid_(pid), output_(outputPipe) {
        // A process file descriptor turns readable the moment the process ends, so a
        // wait returns at once instead of on the next tick.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~PosixProcess() override {
        if (!ended_) reap(WNOHANG);
        closeDescriptors();
    }

    bool waitForEnd(int milliseconds) override {
        if (ended_) return true;
        if (pidfd_ >= 0) {
            pollfd fd{pidfd_, POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&fd, 1, milliseconds);
            } while (ready < 0 && errno == EINTR);
            if (ready > 0) reap(0);
        } else {
            reap(WNOHANG);
            if (!ended_) {
                ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
                reap(WNOHANG);
            }
        }
        if (ended_ && output_ >= 0) {
            readOutput();
            // An ended process holds nothing: a long batch keeps many until they are reported.
            closeDescriptors();
        }
        return ended_;
    }

    int exitCode() const override { return exitCode_; }
    QByteArray outputTail() const override { return tail_; }
    void stop() override {
        if (ended_) return;  // its pid may be another's by now
        if (pidfd_ < 0 || ::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0) != 0)
            ::kill(pid_, SIGTERM);  // not reaped yet, so the pid is still the runner's
    }
    // The runner leads a session of its own, and its program is in its process group.
    void pause() override { signalGroup(SIGSTOP); }
    void resume() override { signalGroup(SIGCONT); }
    int endDescriptor() const override { return pidfd_; }

private:
    void signalGroup(int signal) {
        if (!ended_) ::kill(-pid_, signal);  // not reaped: the group is still the runner's
    }

    void reap(int options) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid_, &status, options);
        } while (result < 0 && errno == EINTR);
        if (result == pid_) {
            ended_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (result < 0) {
            // Its status is lost (e.g. SIGCHLD ignored by whoever started us): whatever
            // happened, it is no success.
            ended_ = true;
            exitCode_ = ProgramLost;
        }
    }

    void closeDescriptors() {
        if (pidfd_ >= 0) ::close(pidfd_);
        if (output_ >= 0) ::close(output_);
        pidfd_ = output_ = -1;
    }

    // The runner writes its program's last lines as it ends: a few kilobytes, which the
    // pipe holds until they are read here.
    void readOutput() {
        char buffer[4096];
        for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) != 0;) {
            if (got > 0)
                tail_.append(buffer, got);
            else if (errno != EINTR)
                break;  // all read (or a descendant still holds the pipe)
        }
    }

    pid_t pid_;
    int output_;
    int pidfd_ = -1;
    bool ended_ = false;
    int exitCode_ = 0;
    QByteArray tail_;
};

// Copies of the descriptors to hand over, numbered above the ones they go to, so handing
// one over never closes another.
class HandedOver {
public:
    // False when no copy could be made (too many open files).
    bool add(int fd, int target) {
        if (fd < 0) return true;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, RunnerFd::Last + 1);
        if (copy >= 0) copies_.push_back({copy, target});
        return copy >= 0;
    }
    void addTo(posix_spawn_file_actions_t& actions) const {
        for (const auto& [copy, target] : copies_)
            posix_spawn_file_actions_adddup2(&actions, copy, target);
    }
    ~HandedOver() {
        for (const auto& handed : copies_) ::close(handed.first);
    }

private:
    std::vector<std::pair<int, int>> copies_;
};

}  // namespace

PosixProcessLauncher::PosixProcessLauncher(QString runnerPath, WhenThisProgramEnds whenThisEnds)
    : runnerPath_(std::move(runnerPath)), whenThisEnds_(whenThisEnds) {}

ProcessStart PosixProcessLauncher::start(const LaunchRequest& request) {
    ProcessStart started;
    const QByteArray programBytes = QFile::encodeName(request.program);
    // What cannot be run is told at once, as a start error.
    const int runnable = request.programFile >= 0
                             ? ::faccessat(request.programFile, "", X_OK, AT_EMPTY_PATH)
                             : ::access(programBytes.constData(), X_OK);
    if (runnable != 0) {
        started.systemError = errno;
        return started;
    }
    RunnerCall call;
    call.programFd = request.programFile >= 0;
    if (request.result.isSet()) {
        const ResultFile& result = request.result;
        call.finalName = result.finalName.toStdString();
        call.hiddenName = result.hiddenName.toStdString();
        call.copyIn = result.privateFile >= 0;
        call.placedList = result.placedList >= 0;
        const std::optional<timespec> accessed = ReadFileTime(result.accessed.toStdString());
        const std::optional<timespec> modified = ReadFileTime(result.modified.toStdString());
        if (accessed && modified) call.dates = {*accessed, *modified};
        call.mostBytes = result.mostBytes;
        call.numbered = result.numbered;
    }
    call.progress = request.progressFile >= 0;
    call.caller = ::getpid();
    call.endsWithCaller = whenThisEnds_ == WhenThisProgramEnds::RunnersStop;
    auto command = [](const QByteArray& program, const QStringList& arguments) {
        std::vector<std::string> words{program.toStdString()};
        for (const QString& argument : arguments)
            words.push_back(QFile::encodeName(argument).toStdString());
        return words;
    };
    call.command = command(programBytes, request.arguments);
    if (const PieceSteps& steps = request.pieces; steps.pieces > 0) {
        call.pieces = steps.pieces;
        call.splitCommand = command(QFile::encodeName(steps.splitProgram), steps.split);
        call.pieceCommand = command(programBytes, steps.piece);
        if (!steps.sound.isEmpty()) call.soundCommand = command(programBytes, steps.sound);
        call.joinCommand = command(programBytes, steps.join);
        if (!steps.mux.isEmpty()) call.muxCommand = command(programBytes, steps.mux);
    }
    std::vector<std::string> argumentBytes{QFile::encodeName(runnerPath_).toStdString()};
    for (std::string& argument : RunnerArguments(call))
        argumentBytes.push_back(std::move(argument));
    std::vector<char*> argv;
    for (std::string& bytes : argumentBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        started.systemError = errno;
        return started;
    }
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);  // read once the runner has ended
    HandedOver handedOver;
    if (!handedOver.add(request.programFile, RunnerFd::Program) ||
        !handedOver.add(request.result.file, RunnerFd::ResultFile) ||
        !handedOver.add(request.result.outputFolder, RunnerFd::OutputFolder) ||
        !handedOver.add(request.source, RunnerFd::Source) ||
        !handedOver.add(request.result.privateFile, RunnerFd::PrivateResult) ||
        !handedOver.add(request.result.placedList, RunnerFd::PlacedResults) ||
        !handedOver.add(request.progressFile, RunnerFd::Progress) ||
        !handedOver.add(request.pieces.pieces > 0 ? request.pieces.scratchFolder : -1,
                        RunnerFd::Scratch)) {
        started.systemError = errno;
        ::close(output[0]);
        ::close(output[1]);
        return started;
    }

    // No terminal input; the runner's standard error carries the program's last lines.
    // Nothing else of ours leaks into it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    handedOver.addTo(actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, RunnerFd::Last + 1);

    // Its own session, and a clean start.
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    pid_t runner = 0;
    const int error =
        ::posix_spawn(&runner, argv.front(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (error != 0) {
        ::close(output[0]);
        started.systemError = error;
        return started;
    }
    started.process = std::make_unique<PosixProcess>(runner, output[0]);
    return started;
}
