/*
 * Finds out over a plain Unix socket whether a D-Bus daemon talks, without involving QtDBus.
 * BusAnswers takes the bus's address from the environment and keeps the verdict; BusAnswersAt
 * walks the address's entries, turns each into a socket address and holds the first lines of a
 * conversation on it. One deadline covers all entries, so a slow one leaves less time for the
 * next.
 */
#include "BusProbe.h"

#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {
// The socket of one address entry ("unix:path=…" or "unix:abstract=…"), with its value's
// %-escapes undone; none for other transports.
std::optional<sockaddr_un> unixSocketOf(const QByteArray& entry, socklen_t& length) {
    if (!entry.startsWith("unix:")) return std::nullopt;
    for (const QByteArray& pair : entry.mid(5).split(',')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = pair.left(equals);
        if (equals < 0 || (key != "path" && key != "abstract")) continue;
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        sockaddr_un socket{};
        socket.sun_family = AF_UNIX;
        const size_t offset = key == "abstract" ? 1 : 0;  // abstract names start with NUL
        // A path needs room for its closing NUL and an abstract name for its leading one: with the
        // 108 bytes Linux gives sun_path, that allows 107 and 106 bytes.
        if (value.isEmpty() || size_t(value.size()) + offset >= sizeof socket.sun_path)
            return std::nullopt;
        std::memcpy(socket.sun_path + offset, value.constData(), size_t(value.size()));
        // The closing NUL counts for a path only; in an abstract name each byte counts, so one
        // more would name another socket. "/run/bus" gives 2 + 0 + 8 + 1 = 11, abstract "bus" 2 +
        // 1 + 3 = 6.
        length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(value.size()) +
                           (key == "path" ? 1 : 0));
        return socket;
    }
    return std::nullopt;
}

// Waits until `fd` is ready for `events`, or the deadline passes.
bool readyBefore(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd waited{fd, events, 0};
    for (;;) {
        // The time left is taken anew on each turn, so signals cannot stretch the wait. A positive
        // answer may also mean an error or a hang-up, which the caller finds out from its next
        // call.
        const int ready = ::poll(&waited, 1, int(deadline.remainingTime()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR || deadline.hasExpired()) return false;
    }
}

// NoConnection lets the next entry be tried; Silent and Answered both settle the matter.
enum class Answer { NoConnection, Silent, Answered };

// Connects, sends the opening of an EXTERNAL authentication and waits for the bus's
// first line, which a live daemon sends at once.
Answer socketAnswers(const sockaddr_un& address, socklen_t length, const QDeadlineTimer& deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::NoConnection;
    int error = 0;
    socklen_t errorLength = sizeof error;
    // A non-blocking connect may finish later: the socket then turns writable on failure too, and
    // only SO_ERROR tells which it was.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
        ((errno == EINPROGRESS || errno == EAGAIN) && readyBefore(fd, POLLOUT, deadline) &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0);
    QByteArray reply;
    if (connected) {
        // The protocol opens with a NUL byte, and the user id goes as the hex of its decimal
        // digits: 1000 becomes "31303030".
        const QByteArray opening = QByteArray(1, '\0') + "AUTH EXTERNAL " +
                                   QByteArray::number(::geteuid()).toHex() + "\r\n";
        if (::send(fd, opening.constData(), size_t(opening.size()), MSG_NOSIGNAL) ==
            opening.size()) {
            char buffer[256];
            while (!reply.contains("\r\n") && readyBefore(fd, POLLIN, deadline)) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                // End of stream or a real error ends the reading; an interrupted or empty read
                // goes back to the wait, which the deadline bounds.
                if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) break;
                if (got > 0) reply.append(buffer, got);
            }
        }
    }
    ::close(fd);
    if (!connected) return Answer::NoConnection;
    // A refusal is as good as an "OK": either shows that a daemon is reading and replying.
    return reply.startsWith("OK ") || reply.startsWith("REJECTED") ? Answer::Answered
                                                                   : Answer::Silent;
}

QByteArray addressOf(QDBusConnection::BusType bus) {
    if (bus == QDBusConnection::SystemBus) {
        const QByteArray set = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        return set.isEmpty() ? QByteArray("unix:path=/var/run/dbus/system_bus_socket") : set;
    }
    const QByteArray set = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!set.isEmpty()) return set;
    // Where the session bus is found when none is named.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFile::exists(QFile::decodeName(runtime + "/bus")))
        return "unix:path=" + runtime + "/bus";
    return {};
}
}  // namespace

bool BusAnswersAt(const QByteArray& address, int milliseconds) {
    // As a client does, the first entry that takes the connection is the bus.
    const QDeadlineTimer deadline(milliseconds);
    bool reachable = false;
    for (const QByteArray& entry : address.split(';')) {
        socklen_t length = 0;
        const std::optional<sockaddr_un> socket = unixSocketOf(entry, length);
        if (!socket) continue;
        reachable = true;
        if (const Answer answer = socketAnswers(*socket, length, deadline);
            answer != Answer::NoConnection)
            return answer == Answer::Answered;
    }
    // False when a Unix socket was tried and none connected; true when no entry could be tried, as
    // with "tcp:" alone.
    return !reachable;
}

bool BusAnswers(QDBusConnection::BusType bus, int milliseconds) {
    // The first call's time limit decides for the whole run: later calls get its verdict, whatever
    // limit they pass.
    static std::optional<bool> answers[2];
    std::optional<bool>& known = answers[bus == QDBusConnection::SystemBus ? 0 : 1];
    if (!known) {
        const QByteArray address = addressOf(bus);
        known = address.isEmpty() || BusAnswersAt(address, milliseconds);
    }
    return *known;
}
