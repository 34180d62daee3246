#include "ProcessLauncher.h"

#include "RuntimeError.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace {

class PosixProcess final : public RunningProcess {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {
        // A process file descriptor turns readable the moment the process ends, so a
        // wait returns at once instead of on the next tick.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~PosixProcess() override {
        if (!ended_) reap(WNOHANG);
        if (pidfd_ >= 0) ::close(pidfd_);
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
        return ended_;
    }

    int exitCode() const override { return exitCode_; }

private:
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
            ended_ = true;  // not our child any more: nothing left to wait for
        }
    }

    pid_t pid_;
    int pidfd_ = -1;
    bool ended_ = false;
    int exitCode_ = 0;
};

}  // namespace

namespace {
// Runs in the forked runner: only async-signal-safe calls from here on.
[[noreturn]] void runAndKeepResult(const char* program, char* const* argv, const char* written,
                                   const char* finalName) {
    ::setsid();
    const pid_t child = ::fork();
    if (child == 0) {
        // The encoder runs without a window: no terminal input, no output to ours.
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0) ::_exit(127);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (written[0] != 0) {
        const bool kept = code == 0 && ::rename(written, finalName) == 0;
        if (!kept) ::unlink(written);
        if (code == 0 && !kept) code = ResultFileMissing;
    }
    ::_exit(code);
}
}  // namespace

ProcessStart PosixProcessLauncher::start(const QString& program, const QStringList& arguments,
                                         int /*windowStyle: no windows to show*/,
                                         const ResultFile& result) {
    ProcessStart started;
    const QByteArray programBytes = QFile::encodeName(program);
    // What cannot be run is told at once, as a start error.
    if (::access(programBytes.constData(), X_OK) != 0) {
        started.errorNumber = RuntimeError::fromErrno(errno).number();
        return started;
    }
    // Everything the runner needs is prepared before the fork.
    std::vector<QByteArray> argumentBytes{programBytes};
    for (const QString& argument : arguments) argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);
    const QByteArray written = QFile::encodeName(result.written);
    const QByteArray finalName = QFile::encodeName(result.finalName);

    // A runner process starts the program in a session of its own, waits for it and
    // settles its result file, so closing this program leaves both to finish alone.
    const pid_t runner = ::fork();
    if (runner == 0)
        runAndKeepResult(programBytes.constData(), argv.data(), written.constData(),
                         finalName.constData());
    if (runner < 0) {
        started.errorNumber = RuntimeError::fromErrno(errno).number();
        return started;
    }
    started.process = std::make_unique<PosixProcess>(runner);
    return started;
}
