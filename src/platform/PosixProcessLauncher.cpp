/*
 * Starts a program through the helper at runnerPath_ and returns an object to wait on. start
 * checks the program, builds the helper's argument vector and spawns it in its own session with
 * its streams on /dev/null. PosixProcess therefore follows the helper, and the exit code it gives
 * is the helper's. Waiting and destruction both go through reap, which collects the status and
 * records it in ended_ and exitCode_ for later calls.
 */
#include "ProcessLauncher.h"

#include "RuntimeError.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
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
    explicit PosixProcess(pid_t pid) : pid_(pid) {
        // A process file descriptor turns readable the moment the process ends, so a
        // wait returns at once instead of on the next tick.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~PosixProcess() override {
        // Collects a process that has already ended, without holding up the destructor for one
        // still running.
        if (!ended_) reap(WNOHANG);
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    bool waitForEnd(int milliseconds) override {
        // Once collected, the pid may belong to another process, so it is not asked about again.
        if (ended_) return true;
        if (pidfd_ >= 0) {
            pollfd fd{pidfd_, POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&fd, 1, milliseconds);
            } while (ready < 0 && errno == EINTR);
            // A readable descriptor means the process has ended, so this blocking reap returns at
            // once.
            if (ready > 0) reap(0);
        } else {
            // Without a descriptor, look, sleep the whole step and look again.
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
    // With WNOHANG, waitpid gives 0 while the process runs, and the fields stay as they were.
    void reap(int options) {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid_, &status, options);
        } while (result < 0 && errno == EINTR);
        if (result == pid_) {
            ended_ = true;
            // An exit with 3 gives 3; a kill by signal 9 gives 137.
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

PosixProcessLauncher::PosixProcessLauncher(QString runnerPath)
    : runnerPath_(std::move(runnerPath)) {}

ProcessStart PosixProcessLauncher::start(const QString& program, const QStringList& arguments,
                                         int /*windowStyle: no windows to show*/,
                                         const ResultFile& result) {
    ProcessStart started;
    const QByteArray programBytes = QFile::encodeName(program);
    // What cannot be run is told at once, as a start error.
    if (::access(programBytes.constData(), X_OK) != 0) {
        // The spawn below could only report a helper that does not start, not this program.
        started.errorNumber = RuntimeError::fromErrno(errno).number();
        return started;
    }
    // The result names take places 1 and 2 even when none are given, so the program stays at place
    // 3.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(runnerPath_),
                                          QFile::encodeName(result.written),
                                          QFile::encodeName(result.finalName), programBytes};
    for (const QString& argument : arguments) argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    // These pointers lead into argumentBytes, which must be complete by now and outlive the spawn.
    for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);

    // The encoder runs without a window: no terminal input, no output to ours.
    posix_spawn_file_actions_t quietStreams;
    posix_spawn_file_actions_init(&quietStreams);
    posix_spawn_file_actions_addopen(&quietStreams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quietStreams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quietStreams, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t ownSession;
    posix_spawnattr_init(&ownSession);
    posix_spawnattr_setflags(&ownSession, POSIX_SPAWN_SETSID);

    pid_t runner = 0;
    // posix_spawn returns its error number instead of setting errno.
    const int error =
        ::posix_spawn(&runner, argv.front(), &quietStreams, &ownSession, argv.data(), environ);
    posix_spawnattr_destroy(&ownSession);
    posix_spawn_file_actions_destroy(&quietStreams);
    if (error != 0) {
        started.errorNumber = RuntimeError::fromErrno(error).number();
        return started;
    }
    started.process = std::make_unique<PosixProcess>(runner);
    return started;
}
