/*
 * Hands open files to a separate helper program and turns its line-based answers into ProbedSource
 * values. exchange() makes a new pipe for a request, has ask() pass the source and the pipe's
 * write end over a socket, collects the bytes with readAnswer() and gives them to
 * ReadProbeAnswer(). That function judges the closing "end" line first and lets TakeFact() read
 * the facts only if the reader exited with code 0. start() sets server_ and socket_ and end()
 * resets both to -1, so a negative socket_ means that a server must be started before the next
 * request. Failures come back as an Unreadable verdict with a reason, a stop that was sent as
 * Stopped.
 */
#include "StreamProbe.h"

#include "DescriptorWait.h"
#include "SpawnAttributes.h"
#include "engine/base/PrintableText.h"
#include "files/ProbeProtocol.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

// Handed to posix_spawn as it is, so the server runs with this process's environment.
extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
// Also the measure for the slack in readAnswer(): a wait counts as the server's time up to ten of
// these steps.
constexpr int StopLookEveryMilliseconds = 20;
// The probe ends its reader at its time limit; past this it has stopped answering itself.
constexpr auto MostWait =
    std::chrono::seconds(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds + 3);
// A server told to stop answers at once; one that does not within this is ended.
constexpr auto MostWaitOnceStopped = std::chrono::seconds(1);
// How long a server that was told to end may take before it is killed.
constexpr auto MostWaitForTheEnd = std::chrono::seconds(1);

// With a nonzero `systemError` the system's text for it follows in brackets; 0 leaves the reason
// as given.
ProbedSource Unreadable(const QString& reason, int systemError = 0) {
    ProbedSource probed;
    probed.verdict = ProbedSource::Verdict::Unreadable;
    probed.reason = systemError ? QStringLiteral("%1 (%2)").arg(
                                      reason, QString::fromLocal8Bit(::strerror(systemError)))
                                : reason;
    probed.systemError = systemError;
    return probed;
}

// A number of an answer's words, only where it is one whole number within [least, most].
std::optional<long long> WholeNumber(const QByteArray& word, long long least, long long most) {
    bool ok = false;
    const long long value = word.toLongLong(&ok);
    // An empty word fails the conversion, so a missing number is refused just like one out of
    // range.
    if (!ok || value < least || value > most) return std::nullopt;
    return value;
}
std::optional<double> FiniteNumber(const QByteArray& word, double least, double most) {
    bool ok = false;
    const double value = word.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < least || value > most) return std::nullopt;
    return value;
}

// Takes the facts of one line into `probed`; answers what makes no sense in it, or nothing.
// The reader that wrote it may be a crafted file's: nothing is taken that is out of range.
QString TakeFact(const QByteArray& key, const QByteArray& value, ProbedSource& probed) {
    namespace Range = ProbeRanges;
    const QList<QByteArray> words = value.split(' ');
    // value() gives an empty array past the last word, so a line that is too short fails its
    // number checks instead of reading out of bounds.
    auto word = [&](qsizetype at) { return words.value(at); };
    auto nonsense = [&](const QString& what) { return what + u' ' + QString::fromLatin1(key); };
    if (key == "verdict") {
        if (value != "media" && value != "not-a-video" && value != "unreadable")
            return QStringLiteral("a verdict of its own");
        probed.verdict = value == "media"         ? ProbedSource::Verdict::MediaContainer
                         : value == "not-a-video" ? ProbedSource::Verdict::NotAVideo
                                                  : ProbedSource::Verdict::Unreadable;
    } else if (key == "reason") {
        probed.reason = QString::fromUtf8(value);
    } else if (key == "rate") {
        // The lower bound of 1 keeps the division below from dividing by zero; the upper bound
        // makes the later casts to int lossless.
        const auto numerator = WholeNumber(word(0), 1, INT_MAX);
        const auto denominator = WholeNumber(word(1), 1, INT_MAX);
        const QByteArray timing = word(2);
        if (!numerator || !denominator ||
            (timing != "steady" && timing != "gaps" && timing != "varies"))
            return nonsense(QStringLiteral("a broken"));
        const double perSecond = double(*numerator) / double(*denominator);
        if (perSecond < Range::LeastFramesPerSecond || perSecond > Range::MostFramesPerSecond)
            return QStringLiteral("%1 frames a second").arg(perSecond);
        // Fields are set only after the whole line has passed, so a refused line changes nothing
        // in `probed`.
        probed.rateLearnt = true;
        probed.timing = timing == "steady"   ? ProbedSource::Timing::Steady
                        : timing == "varies" ? ProbedSource::Timing::Varies
                                             : ProbedSource::Timing::WithGaps;
        probed.rateNumerator = int(*numerator);
        probed.rateDenominator = int(*denominator);
        // "25 1" becomes "25", while "30000 1001" becomes "30000/1001".
        probed.frameRate = *denominator == 1
                               ? QString::number(*numerator)
                               : QStringLiteral("%1/%2").arg(*numerator).arg(*denominator);
    } else if (key == "demuxer") {
        // Only an exact match with the known list gets through, since this name is later meant for
        // the encoder.
        const auto& ours = SingleFileDemuxers;
        if (std::find(ours.begin(), ours.end(), value.toStdString()) == ours.end())
            return QStringLiteral("a demuxer of no known kind");
        probed.demuxer = QString::fromLatin1(value);
    } else if (key == "streams") {
        // -1 is within range here: it says that there is no stream of that type.
        const auto video = WholeNumber(word(0), -1, Range::MostStreamNumber);
        const auto audio = WholeNumber(word(1), -1, Range::MostStreamNumber);
        if (!video || !audio) return QStringLiteral("stream numbers out of range");
        probed.streamsLearnt = true;
        probed.videoStream = int(*video);
        probed.audioStream = int(*audio);
    } else if (key == "picture") {
        const auto width = WholeNumber(word(0), 1, Range::MostSide);
        const auto height = WholeNumber(word(1), 1, Range::MostSide);
        const auto aspectNumerator = WholeNumber(word(2), 1, Range::MostAspectTerm);
        const auto aspectDenominator = WholeNumber(word(3), 1, Range::MostAspectTerm);
        if (!width || !height)
            return QStringLiteral("a picture of %1 by %2 pixels")
                .arg(QString::fromLatin1(word(0)), QString::fromLatin1(word(1)));
        if (!aspectNumerator || !aspectDenominator) return QStringLiteral("pixels of no shape");
        probed.width = int(*width);
        probed.height = int(*height);
        probed.pixelAspectNumerator = int(*aspectNumerator);
        probed.pixelAspectDenominator = int(*aspectDenominator);
    } else if (key == "sound") {
        // Zero is accepted for both numbers and means that the probe could not tell; the source
        // still counts as having sound.
        const auto channels = WholeNumber(word(0), 0, Range::MostChannels);
        const auto sampleRate = WholeNumber(word(1), 0, Range::MostSampleRate);
        if (!channels) return QStringLiteral("%1 sound channels").arg(QString::fromLatin1(word(0)));
        if (!sampleRate)
            return QStringLiteral("%1 sound samples a second").arg(QString::fromLatin1(word(1)));
        probed.hasAudio = true;
        probed.audioChannels = int(*channels);
        probed.audioSampleRate = int(*sampleRate);
    } else if (key == "length") {
        // The whole value is converted, not its first word, so anything after the number makes the
        // line nonsense.
        const auto seconds = FiniteNumber(value, 0, Range::MostSeconds);
        if (!seconds)
            return QStringLiteral("a length of %1 seconds").arg(QString::fromLatin1(value));
        probed.seconds = *seconds;
    } else if (key == "frames") {
        const auto frames = WholeNumber(word(0), 0, Range::MostFrames);
        const auto seconds = FiniteNumber(word(1), 0, Range::MostSeconds);
        if (!frames) return QStringLiteral("%1 frames").arg(QString::fromLatin1(word(0)));
        if (!seconds)
            return QStringLiteral("frames over %1 seconds").arg(QString::fromLatin1(word(1)));
        probed.frames = *frames;
        probed.framesSeconds = *seconds;
    }
    // An empty string means the line was accepted. A key that none of the branches knows also ends
    // here and is passed over without an error.
    return {};
}

// Cut to 80 characters first, because the words may quote the reader's own text at length.
QString Shown(const QString& words) {
    return PrintableText(words.left(80));
}
}  // namespace

// Checks size, then framing, then how the reader ended, and only then the facts. "verdict
// not-a-video\nreason x\nend exited 0\n" splits into three lines and an empty rest; the rest is
// dropped, "end exited 0" is taken off and the other two go to TakeFact(), giving NotAVideo with
// the reason "x". With any other ending the fact lines are ignored.
ProbedSource ReadProbeAnswer(const QByteArray& answer) {
    const auto madeNoSense = [](const QString& what) {
        return Unreadable(QStringLiteral("the reader's answer made no sense: ") + Shown(what));
    };
    if (answer.size() > ProbeRanges::MostAnswerBytes)
        return madeNoSense(
            QStringLiteral("longer than %1 bytes").arg(ProbeRanges::MostAnswerBytes));
    // The probe's own line, last; one the reader wrote itself would come before it.
    QList<QByteArray> lines = answer.split('\n');
    // "end " counts only at the start of a line: after a line break, or at the very beginning,
    // which startsWith() adds. Two such lines mean that one is not the probe's, so the whole
    // answer is refused.
    if (!answer.endsWith('\n') || answer.count("\nend ") + answer.startsWith("end ") > 1)
        return Unreadable(QStringLiteral("the reader gave no answer"));
    lines.removeLast();  // after the last line break
    const QByteArray endLine = lines.isEmpty() ? QByteArray() : lines.takeLast();
    // The count above allows a single "end" line anywhere; this makes sure that it is the last
    // one.
    if (!endLine.startsWith("end ")) return Unreadable(QStringLiteral("the reader gave no answer"));
    const QList<QByteArray> end = endLine.mid(4).split(' ');

    const QByteArray how = end.value(0);
    if (how == "stopped") {
        ProbedSource stopped;
        stopped.verdict = ProbedSource::Verdict::Stopped;
        return stopped;
    }
    if (how == "late")
        return Unreadable(QStringLiteral("the reader took longer than %1 seconds")
                              .arg(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds));
    if (how == "signal") {
        // A signal number that cannot be read becomes 0 and is still reported as an ending by
        // signal.
        const int signal = int(WholeNumber(end.value(1), 1, 64).value_or(0));
        return Unreadable(QStringLiteral("the reader stopped on signal %1 (%2)")
                              .arg(signal)
                              .arg(QString::fromLocal8Bit(::strsignal(signal))));
    }
    // An error number outside 1 to 4095 becomes 0, and Unreadable() then adds no system text.
    if (how == "unstarted")
        return Unreadable(QStringLiteral("the reader could not be started"),
                          int(WholeNumber(end.value(1), 1, 4095).value_or(0)));
    // A missing code also differs from "0", so it is reported as a failure, with -1 in place of
    // the code.
    if (how == "exited" && end.value(1) != "0")
        return Unreadable(QStringLiteral("the reader ended with code %1")
                              .arg(WholeNumber(end.value(1), 1, 255).value_or(-1)));
    if (how != "exited") return Unreadable(QStringLiteral("the reader gave no answer"));

    ProbedSource probed;
    bool verdictSaid = false;
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        verdictSaid = verdictSaid || key == "verdict";
        const QString nonsense =
            TakeFact(key, space < 0 ? QByteArray() : line.mid(space + 1), probed);
        // One senseless line voids the whole answer, including the facts already taken from
        // earlier lines.
        if (!nonsense.isEmpty()) return madeNoSense(nonsense);
    }
    // The verdict of a new ProbedSource is MediaContainer, so without this test an answer that
    // never states one would pass as a video.
    if (!verdictSaid) return Unreadable(QStringLiteral("the reader gave no answer"));
    return probed;
}

StreamProbe::StreamProbe(QString program) : program_(std::move(program)) {
    int error = 0;
    start(error);  // a start that fails is tried again, and told, at the first source
}

// Gives the server up to MostWaitForTheEnd to finish by itself, then kills it; returns once it has
// been reaped.
StreamProbe::~StreamProbe() {
    end(true);
}

// Must be called only while socket_ is negative, or the running server's pid and socket would be
// overwritten. On failure `error` holds an errno value and socket_ stays negative, so a later call
// can try again.
bool StreamProbe::start(int& error) {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so a request and its descriptors arrive as one
    // unit. SOCK_CLOEXEC keeps both ends out of programs started elsewhere in this process; a
    // stray copy of our end would stop the server from seeing it close.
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
    // The duplicate made by dup2 does not carry close-on-exec, so it survives into the new program
    // although pair[1] itself does not.
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they were added: this one has to follow the dup2, because it
    // closes pair[1] in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A session of its own: no terminal for it or its readers to type into, and a Ctrl-Z
    // there never suspends a reader the batch waits for.
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    // posix_spawn returns its error number instead of setting errno.
    error = ::posix_spawn(&server_, argv[0], &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (error != 0) {
        ::close(pair[0]);
        // After a failed spawn the contents of server_ are unspecified, so it is put back to "no
        // server".
        server_ = -1;
        return false;
    }
    socket_ = pair[0];
    return true;
}

// Sends one byte naming the request, with two descriptors as SCM_RIGHTS data: first the source,
// then the pipe's write end. The receiver gets duplicates, so the caller still owns and closes its
// own. True means only that the message was queued, not that the server has read it.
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
    // CMSG_LEN is the length without trailing padding; the buffer above is sized by CMSG_SPACE,
    // which includes it.
    part->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {sourceFd, answer};
    std::memcpy(CMSG_DATA(part), fds, sizeof fds);
    ssize_t sent;
    // MSG_NOSIGNAL turns a server that has gone into an EPIPE error; otherwise SIGPIPE would by
    // default end this whole process.
    do sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

void StreamProbe::end(bool answering) {
    // Makes a second call harmless, such as the destructor's after an exchange has already ended
    // the server.
    if (socket_ < 0) return;
    ::close(socket_);  // the server ends its reader, if any, and itself
    socket_ = -1;
    // Not reaped yet: the pid is still the server's. One that was stopped (SIGSTOP) or hangs
    // never sees the socket close, and is killed after a moment.
    const auto deadline = Clock::now() + MostWaitForTheEnd;
    if (!answering) ::kill(server_, SIGKILL);
    for (;;) {
        // WNOHANG returns 0 while the server still runs, which lets the loop look at the deadline
        // between tries.
        const pid_t ended = ::waitpid(server_, nullptr, WNOHANG);
        // An error other than EINTR means that there is no such child left to wait for.
        if (ended == server_ || (ended < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            ::kill(server_, SIGKILL);
            answering = false;
            // A blocking wait will do here, as SIGKILL can be neither caught nor ignored.
            while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(1000);
    }
    // Forgotten only after the wait: until then the pid cannot be given to another process, so the
    // kills above cannot hit a stranger.
    server_ = -1;
}

ProbedSource StreamProbe::probe(int sourceFd, const std::function<bool()>& stopAsked) {
    return exchange(FactsRequest, sourceFd, stopAsked);
}

ProbedSource StreamProbe::countFrames(int fd, const std::function<bool()>& stopAsked) {
    return exchange(CountRequest, fd, stopAsked);
}

// One full request and answer. `sourceFd` stays open and belongs to the caller throughout; both
// pipe ends are closed on every way out.
ProbedSource StreamProbe::exchange(char request, int sourceFd,
                                   const std::function<bool()>& stopAsked) {
    // A pipe of its own for the request means that late bytes of an earlier answer cannot mix into
    // this one.
    int answerPipe[2];
    if (::pipe2(answerPipe, O_CLOEXEC) != 0)
        return Unreadable(QStringLiteral("the reader could not be started"), errno);
    // A server that has ended (killed, or gone with a reader's crash) is started anew, once.
    bool asked = false;
    // If the server died since the last source, the first ask() fails and end() resets socket_, so
    // the second turn starts a new server and asks again. A server that cannot be started ends the
    // exchange at once.
    for (int tries = 0; tries < 2 && !asked; ++tries) {
        int error = 0;
        if (socket_ < 0 && !start(error)) {
            ::close(answerPipe[0]);
            ::close(answerPipe[1]);
            return Unreadable(QStringLiteral("the reader could not be started"), error);
        }
        // The write end stays open through the loop for a possible second try. It is closed right
        // after it, because read() reports end of file only when no copy of the write end is left.
        asked = ask(request, sourceFd, answerPipe[1]);
        if (!asked) end(false);
    }
    ::close(answerPipe[1]);
    ::fcntl(answerPipe[0], F_SETFL, O_NONBLOCK);  // a wait that says readable may be wrong
    if (!asked) {
        ::close(answerPipe[0]);
        return Unreadable(QStringLiteral("the reader gave no answer"));
    }
    // Set around the wait because answerWait_ may run other code, which can then see through
    // exchanging() that it must not begin another exchange.
    exchanging_ = true;
    QByteArray answer;
    bool stopSent = false;
    const bool answered = readAnswer(answerPipe[0], answer, stopAsked, stopSent);
    exchanging_ = false;
    ::close(answerPipe[0]);
    if (!answered) end(false);  // a server that no longer answers is not asked again
    // A stop that was sent wins even if a complete answer arrived as well. A server that closed
    // its answer in time is kept for the next source.
    if (stopSent) {
        ProbedSource stopped;
        stopped.verdict = ProbedSource::Verdict::Stopped;
        return stopped;
    }
    return ReadProbeAnswer(answer);
}

// Collects bytes until end of file. A read error also returns true: what came so far goes to
// ReadProbeAnswer(), which refuses it if the "end" line is missing. False is returned only when
// the deadline passes.
bool StreamProbe::readAnswer(int answerFd, QByteArray& answer,
                             const std::function<bool()>& stopAsked, bool& stopSent) {
    auto deadline = Clock::now() + MostWait;
    for (;;) {
        if (!stopSent && stopAsked && stopAsked()) {
            const char stop = StopByte;
            // If the send fails, stopSent stays false and the stop is tried again on the next
            // turn.
            stopSent = ::send(socket_, &stop, 1, MSG_NOSIGNAL) == 1;
            // min() lets a stop only shorten the wait: one sent half a second before the limit
            // does not extend it.
            if (stopSent) deadline = std::min(deadline, Clock::now() + MostWaitOnceStopped);
        }
        // Start of the measured wait. Ten steps of 20 ms, 200 ms in all, count as the server's
        // time: a wait of 5 s moves the deadline by 4.8 s, one of 150 ms not at all.
        const auto asked = Clock::now();
        const bool readable = answerWait_
                                  ? answerWait_(answerFd, StopLookEveryMilliseconds)
                                  : WaitForReadable({answerFd}, StopLookEveryMilliseconds).front();
        // Time the wait took beyond its step (a question the user answered meanwhile) is not
        // the server's: it may well have answered by now.
        deadline += std::max(
            Clock::duration::zero(),
            Clock::now() - asked - std::chrono::milliseconds(10 * StopLookEveryMilliseconds));
        if (readable) {
            // Reading goes on after the answer is full and the surplus is dropped, so the writer
            // is not held up by a full pipe and end of file can still arrive.
            char buffer[1024];
            const ssize_t got = ::read(answerFd, buffer, sizeof buffer);
            if (got == 0) return true;
            if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
            // One byte past the limit is enough to refuse it.
            if (got > 0 && answer.size() <= ProbeRanges::MostAnswerBytes)
                answer.append(buffer, std::min<qsizetype>(
                                          got, ProbeRanges::MostAnswerBytes + 1 - answer.size()));
        }
        // Tested on every turn, also after data came in, so a server that trickles bytes cannot
        // put off its deadline.
        if (Clock::now() >= deadline) return false;
    }
}
