#include "SleepInhibitor.h"

#include "BusProbe.h"
#include "engine/base/ProductInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QFile>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace {
// A bus that does not answer must not hold up the batch for long: this is all an exchange
// with it may take, connecting included.
constexpr int AnswerMilliseconds = BusAnswerMilliseconds;

int MillisecondsLeft(const QDeadlineTimer& deadline) {
    return std::max(1, int(deadline.remainingTime()));
}

bool inSandbox() {
    return QFile::exists(QStringLiteral("/.flatpak-info"));
}

// QtDBus talks to the buses from a thread of its own, and waits for ever for one that
// cannot start (the user's process limit reached): try to start one first.
bool canStartAThread() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
}  // namespace

SleepInhibitor::SleepInhibitor(const QString& why) {
    if (!canStartAThread()) return;
    const QDeadlineTimer deadline(AnswerMilliseconds);  // for both, when one does not answer
    // In a sandbox logind is out of reach, or not to be asked: the portal speaks for us.
    if (inSandbox())
        askPortal(why, deadline) || askLogind(why, deadline);
    else
        askLogind(why, deadline) || askPortal(why, deadline);
}

SleepInhibitor::~SleepInhibitor() {
    if (logindHold_ >= 0) ::close(logindHold_);
    if (!portalRequest_.isEmpty())  // the bus answered when it was asked
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.portal.Desktop"), portalRequest_,
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")),
            QDBus::Block, AnswerMilliseconds);
}

QString SleepInhibitor::ReasonFor(qsizetype videos) {
    return videos == 1 ? QStringLiteral("Converting 1 video")
                       : QStringLiteral("Converting %1 videos").arg(videos);
}

bool SleepInhibitor::askLogind(const QString& why, const QDeadlineTimer& deadline) {
    if (deadline.hasExpired() ||
        !BusAnswers(QDBusConnection::SystemBus, MillisecondsLeft(deadline)))
        return false;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << ProductInfo::ProductName << why
         << QStringLiteral("block");
    const QDBusMessage answer = bus.call(call, QDBus::Block, MillisecondsLeft(deadline));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    const auto hold = answer.arguments().first().value<QDBusUnixFileDescriptor>();
    // Our own copy: the message's goes with it.
    logindHold_ = hold.isValid() ? ::fcntl(hold.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    return logindHold_ >= 0;
}

bool SleepInhibitor::askPortal(const QString& why, const QDeadlineTimer& deadline) {
    if (deadline.hasExpired() ||
        !BusAnswers(QDBusConnection::SessionBus, MillisecondsLeft(deadline)))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    constexpr uint Suspend = 4, Idle = 8;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    call << QString() << (Suspend | Idle) << QVariantMap{{QStringLiteral("reason"), why}};
    const QDBusMessage answer = bus.call(call, QDBus::Block, MillisecondsLeft(deadline));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    portalRequest_ = answer.arguments().first().value<QDBusObjectPath>().path();
    return !portalRequest_.isEmpty();
}
