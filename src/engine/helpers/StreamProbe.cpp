#include "StreamProbe.h"

#include "engine/base/PrintableText.h"
#include "engine/system/DescriptorWait.h"
#include "engine/system/SpawnAttributes.h"
#include "protocol/ProbeCodec.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr int StopLookEveryMilliseconds = 20;
// The probe ends its reader at its time limit; past this it has stopped answering itself.
constexpr auto MostWait =
    std::chrono::seconds(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds + 3);
// A server told to stop answers at once; one that does not within this is ended.
constexpr auto MostWaitOnceStopped = std::chrono::seconds(1);
// How long a server that was told to end may take before it is killed.
constexpr auto MostWaitForTheEnd = std::chrono::seconds(1);

// The answer as the program may show it: the reason is a confined reader's word.
ProbeFacts Shown(ProbeFacts facts) {
    facts.reason = PrintableText(QString::fromUtf8(facts.reason)).toStdString();
    return facts;
}
}  // namespace

StreamProbe::StreamProbe(QString program) : program_(std::move(program)) {
    int error = 0;
    start(error);  // a start that fails is tried again, and told, at the first source
}

StreamProbe::~StreamProbe() {
    end(true);
}

bool StreamProbe::start(int& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = errno;
        return false;
    }
    std::vector<std::string> words{QFile::encodeName(program_).toStdString()};
    for (std::string& word : ProbeArguments(::getpid())) words.push_back(std::move(word));
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The socket as its standard input; nothing else of ours reaches it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A session of its own: no terminal for it or its readers to type into, and a Ctrl-Z
    // there never suspends a reader the batch waits for.
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    error = ::posix_spawn(&server_, argv[0], &actions, attributes.get(), argv.data(), environ);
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
    const int fds[2] = {sourceFd, answer};
    std::memcpy(CMSG_DATA(part), fds, sizeof fds);
    ssize_t sent;
    do sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

void StreamProbe::end(bool answering) {
    if (socket_ < 0) return;
    ::close(socket_);  // the server ends its reader, if any, and itself
    socket_ = -1;
    // Not reaped yet: the pid is still the server's. One that was stopped (SIGSTOP) or hangs
    // never sees the socket close, and is killed after a moment.
    const auto deadline = Clock::now() + MostWaitForTheEnd;
    if (!answering) ::kill(server_, SIGKILL);
    for (;;) {
        const pid_t ended = ::waitpid(server_, nullptr, WNOHANG);
        if (ended == server_ || (ended < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            ::kill(server_, SIGKILL);
            answering = false;
            while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(1000);
    }
    server_ = -1;
}

ProbeFacts StreamProbe::probe(int sourceFd, const std::function<bool()>& stopAsked) {
    return exchange(FactsRequest, sourceFd, stopAsked);
}

ProbeFacts StreamProbe::countFrames(int fd, const std::function<bool()>& stopAsked) {
    return exchange(CountRequest, fd, stopAsked);
}

ProbeFacts StreamProbe::exchange(char request, int sourceFd,
                                 const std::function<bool()>& stopAsked) {
    int answerPipe[2];
    if (::pipe2(answerPipe, O_CLOEXEC) != 0)
        return ProbeFacts::Unreadable("the reader could not be started", errno);
    // A server that has ended (killed, or gone with a reader's crash) is started anew, once.
    bool asked = false;
    for (int tries = 0; tries < 2 && !asked; ++tries) {
        int error = 0;
        if (socket_ < 0 && !start(error)) {
            ::close(answerPipe[0]);
            ::close(answerPipe[1]);
            return ProbeFacts::Unreadable("the reader could not be started", error);
        }
        asked = ask(request, sourceFd, answerPipe[1]);
        if (!asked) end(false);
    }
    ::close(answerPipe[1]);
    ::fcntl(answerPipe[0], F_SETFL, O_NONBLOCK);  // a wait that says readable may be wrong
    if (!asked) {
        ::close(answerPipe[0]);
        return ProbeFacts::Unreadable("the reader gave no answer");
    }
    exchanging_ = true;
    std::string answer;
    bool stopSent = false;
    const bool answered = readAnswer(answerPipe[0], answer, stopAsked, stopSent);
    exchanging_ = false;
    ::close(answerPipe[0]);
    if (!answered) end(false);  // a server that no longer answers is not asked again
    if (stopSent) return ProbeFacts::WithVerdict(ProbeFacts::Verdict::Stopped);
    return Shown(ReadProbeAnswer(answer));
}

bool StreamProbe::readAnswer(int answerFd, std::string& answer,
                             const std::function<bool()>& stopAsked, bool& stopSent) {
    auto deadline = Clock::now() + MostWait;
    for (;;) {
        if (!stopSent && stopAsked && stopAsked()) {
            const char stop = StopByte;
            stopSent = ::send(socket_, &stop, 1, MSG_NOSIGNAL) == 1;
            if (stopSent) deadline = std::min(deadline, Clock::now() + MostWaitOnceStopped);
        }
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
            char buffer[1024];
            const ssize_t got = ::read(answerFd, buffer, sizeof buffer);
            if (got == 0) return true;
            if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
            // One byte past the limit is enough to refuse it.
            const std::size_t room = ProbeRanges::MostAnswerBytes + 1;
            if (got > 0 && answer.size() < room)
                answer.append(buffer, std::min(std::size_t(got), room - answer.size()));
        }
        if (Clock::now() >= deadline) return false;
    }
}
