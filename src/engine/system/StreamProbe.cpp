/*
 * Asks a helper process about video files and turns its text answers into a ProbedSource. One
 * server is kept running between requests: exchange sends it the source and the write end of a
 * fresh pipe through ask, collects what arrives until the pipe closes, and hands the text to Read.
 * A negative socket_ means that there is no server; start sets socket_ and server_, and end clears
 * both, so the next exchange starts a new one. Failures come back as an Unreadable verdict with a
 * reason, not as exceptions.
 */
#include "StreamProbe.h"

#include "SpawnAttributes.h"
#include "files/ProbeProtocol.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {
// The poll's time limit, and so about the longest a stop request goes unnoticed while no answer
// arrives.
constexpr int StopLookEveryMilliseconds = 50;
constexpr qsizetype MostAnswerBytes = 4096;
// The probe ends its reader at its time limit; past this it has stopped answering itself.
constexpr auto MostWait =
    std::chrono::seconds(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds + 3);

// With a system error the reason gains its text, as in "the reader could not be started (No such
// file or directory)"; with 0 it stands alone.
ProbedSource Unreadable(const QString& reason, int systemError = 0) {
    ProbedSource probed;
    probed.verdict = ProbedSource::Verdict::Unreadable;
    probed.reason = systemError ? QStringLiteral("%1 (%2)").arg(
                                      reason, QString::fromLocal8Bit(::strerror(systemError)))
                                : reason;
    probed.systemError = systemError;
    return probed;
}

// The facts of an answer, and how its reader ended.
ProbedSource Read(const QByteArray& answer) {
    ProbedSource probed;
    // Tells a verdict that was given from the default one, so that a reader which exits with 0 but
    // says nothing is not taken at its word.
    bool verdictSaid = false;
    QList<QByteArray> end;
    for (const QByteArray& line : answer.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        const QList<QByteArray> words = value.split(' ');
        // A missing word or one that is not a number reads as 0, which the checks for positive
        // values below then turn away: "rate 25" has no denominator and is ignored.
        auto number = [&](qsizetype at) { return at < words.size() ? words[at].toInt() : 0; };
        if (key == "verdict") {
            verdictSaid = true;
            // An unknown verdict counts as Unreadable.
            probed.verdict = value == "media"         ? ProbedSource::Verdict::MediaContainer
                             : value == "not-a-video" ? ProbedSource::Verdict::NotAVideo
                                                      : ProbedSource::Verdict::Unreadable;
        } else if (key == "reason") {
            probed.reason = QString::fromUtf8(value);
        } else if (key == "rate" && number(0) > 0 && number(1) > 0) {
            probed.rateLearnt = true;
            const QByteArray timing = words.value(2);
            // Anything but the two known words, a missing one included, counts as WithGaps.
            probed.timing = timing == "steady"   ? ProbedSource::Timing::Steady
                            : timing == "varies" ? ProbedSource::Timing::Varies
                                                 : ProbedSource::Timing::WithGaps;
            probed.rateNumerator = number(0);
            probed.rateDenominator = number(1);
            // "rate 25 1 steady" gives "25", and "rate 30000 1001 steady" gives "30000/1001",
            // which keeps the exact fraction.
            probed.frameRate = number(1) == 1
                                   ? QString::number(number(0))
                                   : QStringLiteral("%1/%2").arg(number(0)).arg(number(1));
        } else if (key == "demuxer") {
            // A name the encoder's option syntax reads as one word, as every demuxer's is.
            static const QRegularExpression word(QStringLiteral("^[a-z0-9_]{1,32}$"));
            if (word.match(QString::fromLatin1(value)).hasMatch())
                probed.demuxer = QString::fromLatin1(value);
        } else if (key == "streams") {
            probed.streamsLearnt = true;
            probed.videoStream = words.value(0).toInt();
            probed.audioStream = words.value(1).toInt();
        } else if (key == "picture") {
            probed.width = number(0);
            probed.height = number(1);
            // The shape of a pixel is taken only when both parts are positive; otherwise the
            // values the struct began with stay.
            if (number(2) > 0 && number(3) > 0) {
                probed.pixelAspectNumerator = number(2);
                probed.pixelAspectDenominator = number(3);
            }
        } else if (key == "sound") {
            probed.hasAudio = true;
            probed.audioChannels = number(0);
            probed.audioSampleRate = number(1);
        } else if (key == "frames") {
            probed.frames = words.value(0).toLongLong();
            probed.framesSeconds = words.value(1).toDouble();
        } else if (key == "end") {
            // Kept for after the loop, because how the reader ended outranks the facts it gave.
            // "end signal 11" leaves the words "signal" and "11".
            end = words;
        }
    }
    // Without an end line this is empty, which falls through to "no answer". The facts collected
    // are returned only for a stop, or for exit code 0 with a verdict.
    const QByteArray how = end.value(0);
    if (how == "stopped") {
        probed.verdict = ProbedSource::Verdict::Stopped;
    } else if (how == "late") {
        return Unreadable(QStringLiteral("the reader took longer than %1 seconds")
                              .arg(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds));
    } else if (how == "signal") {
        const int signal = end.value(1).toInt();
        return Unreadable(QStringLiteral("the reader stopped on signal %1 (%2)")
                              .arg(signal)
                              .arg(QString::fromLocal8Bit(::strsignal(signal))));
    } else if (how == "unstarted") {
        return Unreadable(QStringLiteral("the reader could not be started"), end.value(1).toInt());
    } else if (how == "exited" && end.value(1) != "0") {
        return Unreadable(
            QStringLiteral("the reader ended with code %1").arg(QString::fromLatin1(end.value(1))));
    } else if (how != "exited" || !verdictSaid) {
        return Unreadable(QStringLiteral("the reader gave no answer"));
    }
    return probed;
}
}  // namespace

StreamProbe::StreamProbe(QString program) : program_(std::move(program)) {
    int error = 0;
    start(error);  // a start that fails is tried again, and told, at the first source
}

StreamProbe::~StreamProbe() {
    // Lets the server finish by itself once the socket closes, and waits for it, so destruction
    // lasts as long as that takes.
    end(true);
}

bool StreamProbe::start(int& error) {
    int pair[2];
    // Each message arrives whole and apart from the others, and the closing of one end is seen at
    // the other. Close-on-exec keeps both ends out of other programs started here, where a stray
    // copy would hide that closing.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = errno;
        return false;
    }
    const QByteArray program = QFile::encodeName(program_);
    QByteArray caller = QByteArray::number(::getpid());
    char* argv[] = {const_cast<char*>(program.constData()), caller.data(), nullptr};
    // The socket as its standard input; nothing else of ours reaches it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard input does not inherit close-on-exec, so it survives into the server
    // while both original ends close.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Must follow the adddup2: the actions run in order, and this one closes everything from
    // descriptor 3 up, normally the original socket end too.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const SpawnAttributes attributes;
    // posix_spawn returns its error number instead of setting errno.
    error = ::posix_spawn(&server_, argv[0], &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (error != 0) {
        ::close(pair[0]);
        server_ = -1;
        return false;
    }
    socket_ = pair[0];
    return true;
}

// Sends one request byte with both descriptors attached. The kernel gives the receiver its own
// copies, so the caller may close its pipe end afterwards.
bool StreamProbe::ask(char request, int sourceFd, int answer) {
    char byte = request;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(2 * sizeof(int));
    // Descriptors travel without names, so their order is what tells the source from the answer
    // pipe.
    const int fds[2] = {sourceFd, answer};
    std::memcpy(CMSG_DATA(part), fds, sizeof fds);
    ssize_t sent;
    // MSG_NOSIGNAL turns a server that has gone into an ordinary error instead of SIGPIPE;
    // exchange then replaces it.
    do sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

// Closes the socket, kills the server first if it is not expected to react, and reaps it so that
// no zombie stays. Does nothing when there is no server.
void StreamProbe::end(bool answering) {
    if (socket_ < 0) return;
    ::close(socket_);  // the server ends its reader, if any, and itself
    socket_ = -1;
    if (!answering) ::kill(server_, SIGKILL);  // not reaped: the pid is still the server's
    while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
}

ProbedSource StreamProbe::probe(int sourceFd, const std::function<bool()>& stopAsked) {
    return exchange(FactsRequest, sourceFd, stopAsked);
}

ProbedSource StreamProbe::countFrames(int fd) {
    // With no stop function the count cannot be cancelled; it ends with the answer or at the
    // deadline.
    return exchange(CountRequest, fd, {});
}

ProbedSource StreamProbe::exchange(char request, int sourceFd,
                                   const std::function<bool()>& stopAsked) {
    // A new pipe for each request keeps a late answer out of the next one. Our write end is closed
    // once the request is sent, as end of file could not arrive while it stayed open.
    int answerPipe[2];
    if (::pipe2(answerPipe, O_CLOEXEC) != 0)
        return Unreadable(QStringLiteral("the reader could not be started"), errno);
    // A server that has ended (killed, or gone with a reader's crash) is started anew, once.
    bool asked = false;
    // The first try may find the server dead when sending fails; end then clears it and the second
    // try starts another. A failed start is not repeated.
    for (int tries = 0; tries < 2 && !asked; ++tries) {
        int error = 0;
        if (socket_ < 0 && !start(error)) {
            ::close(answerPipe[0]);
            ::close(answerPipe[1]);
            return Unreadable(QStringLiteral("the reader could not be started"), error);
        }
        asked = ask(request, sourceFd, answerPipe[1]);
        if (!asked) end(false);
    }
    ::close(answerPipe[1]);
    if (!asked) {
        ::close(answerPipe[0]);
        return Unreadable(QStringLiteral("the reader gave no answer"));
    }
    QByteArray answer;
    bool stopSent = false, answered = false;
    const auto deadline = std::chrono::steady_clock::now() + MostWait;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        // A stop is sent once, and tried again in the next round if sending failed. The loop still
        // waits for the pipe to close, so the server has let go of this request before the next.
        if (!stopSent && stopAsked && stopAsked()) {
            const char stop = StopByte;
            stopSent = ::send(socket_, &stop, 1, MSG_NOSIGNAL) == 1;
        }
        pollfd waited{answerPipe[0], POLLIN, 0};
        if (::poll(&waited, 1, StopLookEveryMilliseconds) <= 0) continue;
        char buffer[1024];
        const ssize_t got = ::read(answerPipe[0], buffer, sizeof buffer);
        // Past the limit the pipe is still drained, but the bytes are dropped. The size is tested
        // before a block is added, so an answer can reach 4095 + 1024 = 5119 bytes.
        if (got > 0 && answer.size() < MostAnswerBytes) answer.append(buffer, got);
        // End of file or a real read error finishes the answer; an interrupted read only goes
        // round again.
        answered = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
    }
    ::close(answerPipe[0]);
    if (!answered) end(false);  // a server that no longer answers is not asked again
    // Once a stop was sent, the result is Stopped even if a full answer came in meanwhile.
    if (stopSent) {
        ProbedSource stopped;
        stopped.verdict = ProbedSource::Verdict::Stopped;
        return stopped;
    }
    return Read(answer);
}
