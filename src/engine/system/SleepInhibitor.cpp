#include "SleepInhibitor.h"

#include "engine/base/ProductInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace {
// A bus that does not answer must not hold up the batch for long.
constexpr int AnswerMilliseconds = 2000;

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
    // In a sandbox logind is out of reach, or not to be asked: the portal speaks for us.
    if (inSandbox())
        askPortal(why) || askLogind(why);
    else
        askLogind(why) || askPortal(why);
}

SleepInhibitor::~SleepInhibitor() {
    if (logindHold_ >= 0) ::close(logindHold_);
    if (!portalRequest_.isEmpty())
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

bool SleepInhibitor::askLogind(const QString& why) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << ProductInfo::ProductName << why
         << QStringLiteral("block");
    const QDBusMessage answer = bus.call(call, QDBus::Block, AnswerMilliseconds);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    const auto hold = answer.arguments().first().value<QDBusUnixFileDescriptor>();
    // Our own copy: the message's goes with it.
    logindHold_ = hold.isValid() ? ::fcntl(hold.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    return logindHold_ >= 0;
}

bool SleepInhibitor::askPortal(const QString& why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    constexpr uint Suspend = 4, Idle = 8;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    call << QString() << (Suspend | Idle) << QVariantMap{{QStringLiteral("reason"), why}};
    const QDBusMessage answer = bus.call(call, QDBus::Block, AnswerMilliseconds);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    portalRequest_ = answer.arguments().first().value<QDBusObjectPath>().path();
    return !portalRequest_.isEmpty();
}
