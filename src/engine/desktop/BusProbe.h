#pragma once

#include <QByteArray>
#include <QDBusConnection>

// A bus that accepts a connection and then says nothing would hold QtDBus, and with it
// the program, for ever: connecting has no time limit of its own. Before the first call
// on a bus, its daemon is asked to begin a conversation (the authentication every client
// starts with); a bus that does not answer within the time given is left alone for the
// rest of the run.

// What a bus is given to answer, connecting included.
inline constexpr int BusAnswerMilliseconds = 2000;

// Whether the bus at `address` (a D-Bus server address, such as "unix:path=/run/bus")
// answers within `milliseconds`. As for any client, the first entry that takes the
// connection is the bus. An address this cannot reach by itself (other than a Unix
// socket) is taken to answer.
bool BusAnswersAt(const QByteArray& address, int milliseconds);

// Whether the system or session bus, at the address this process's environment gives,
// answers within `milliseconds`; asked once per run, then remembered.
bool BusAnswers(QDBusConnection::BusType bus, int milliseconds);
