#include "StreamProbe.h"

#include "files/ProbeProtocol.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {
constexpr int StopLookEveryMilliseconds = 50;
constexpr qsizetype MostAnswerBytes = 4096;

// The probe, started with the source as its standard input and a pipe as its standard
// output; nothing else of ours reaches it.
struct Started {
    pid_t pid = -1;
    int answer = -1;
    int error = 0;
};

Started StartProbe(const QString& prober, int sourceFd) {
    Started started;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        started.error = errno;
        return started;
    }
    const QByteArray program = QFile::encodeName(prober);
    QByteArray caller = QByteArray::number(::getpid());
    char* argv[] = {const_cast<char*>(program.constData()), caller.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sourceFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    started.error = ::posix_spawn(&started.pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (started.error != 0) {
        ::close(pipe[0]);
        started.pid = -1;
    } else {
        started.answer = pipe[0];
    }
    return started;
}

// How the probe ended, when it gave no verdict.
QString DescribeEnd(int status) {
    if (WIFSIGNALED(status))
        return QStringLiteral("the reader stopped on signal %1 (%2)")
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    return QStringLiteral("the reader ended with code %1 and no answer").arg(WEXITSTATUS(status));
}

void Read(const QByteArray& answer, ProbedSource& probed) {
    bool verdictSaid = false;
    for (const QByteArray& line : answer.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        const QList<QByteArray> numbers = value.split(' ');
        auto number = [&](qsizetype at) { return at < numbers.size() ? numbers[at].toInt() : 0; };
        if (key == "verdict") {
            verdictSaid = true;
            probed.verdict = value == "media"         ? ProbedSource::Verdict::MediaContainer
                             : value == "not-a-video" ? ProbedSource::Verdict::NotAVideo
                                                      : ProbedSource::Verdict::Unreadable;
        } else if (key == "reason") {
            probed.reason = QString::fromUtf8(value);
        } else if (key == "rate" && number(0) > 0 && number(1) > 0) {
            probed.rateNumerator = number(0);
            probed.rateDenominator = number(1);
            probed.frameRate = number(1) == 1
                                   ? QString::number(number(0))
                                   : QStringLiteral("%1/%2").arg(number(0)).arg(number(1));
        } else if (key == "picture") {
            probed.width = number(0);
            probed.height = number(1);
            if (number(2) > 0 && number(3) > 0) {
                probed.pixelAspectNumerator = number(2);
                probed.pixelAspectDenominator = number(3);
            }
        } else if (key == "sound") {
            probed.hasAudio = true;
            probed.audioChannels = number(0);
            probed.audioSampleRate = number(1);
        }
    }
    if (!verdictSaid) {
        probed.verdict = ProbedSource::Verdict::Unreadable;
        probed.reason = QStringLiteral("the reader gave no answer");
    }
}
}  // namespace

ProbedSource ProbeSource(const QString& prober, int sourceFd,
                         const std::function<bool()>& stopAsked) {
    ProbedSource probed;
    const Started probe = StartProbe(prober, sourceFd);
    if (probe.pid < 0) {
        probed.verdict = ProbedSource::Verdict::Unreadable;
        probed.reason = QStringLiteral("the reader could not be started (%1)")
                            .arg(QString::fromLocal8Bit(::strerror(probe.error)));
        probed.systemError = probe.error;
        return probed;
    }
    const int pidfd = int(::syscall(SYS_pidfd_open, probe.pid, 0));
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::seconds(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds);
    QByteArray answer;
    bool stopped = false, late = false, answered = false;
    while (!answered) {
        if (stopAsked && stopAsked()) {
            stopped = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            break;
        }
        pollfd waited{probe.answer, POLLIN, 0};
        if (::poll(&waited, 1, StopLookEveryMilliseconds) <= 0) continue;
        char buffer[1024];
        const ssize_t got = ::read(probe.answer, buffer, sizeof buffer);
        if (got > 0 && answer.size() < MostAnswerBytes) answer.append(buffer, got);
        answered = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
    }
    if (!answered && (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)))
        ::kill(probe.pid, SIGKILL);  // not reaped yet: the pid is still the probe's
    ::close(probe.answer);
    if (pidfd >= 0) ::close(pidfd);
    int status = 0;
    while (::waitpid(probe.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) {
        probed.verdict = ProbedSource::Verdict::Stopped;
    } else if (late) {
        probed.verdict = ProbedSource::Verdict::Unreadable;
        probed.reason = QStringLiteral("the reader took longer than %1 seconds")
                            .arg(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        Read(answer, probed);
    } else {
        probed.verdict = ProbedSource::Verdict::Unreadable;
        probed.reason = DescribeEnd(status);
    }
    return probed;
}
