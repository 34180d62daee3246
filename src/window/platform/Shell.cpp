#include "Shell.h"

#include "engine/base/ProductInfo.h"
#include "engine/system/BusProbe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

namespace {
const QString Notifications = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus that never answers would hold the window at its first message: it is
// asked once, and left alone afterwards.
bool sessionBusAnswers() {
    return BusAnswers(QDBusConnection::SessionBus, BusAnswerMilliseconds);
}
}  // namespace

void QtShell::openWebPage(const QString& address) {
    QDesktopServices::openUrl(QUrl(address));
}

void QtShell::openFolder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtShell::updateLauncherEntry(const QVariantMap& properties) {
    if (!sessionBusAnswers()) return;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/example/quillmere/Veltrano"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    update << QStringLiteral("application://%1.desktop").arg(ProductInfo::DesktopFileId)
           << properties;
    QDBusConnection::sessionBus().send(update);
}

void QtShell::showBatchProgress(double done, int left) {
    updateLauncherEntry({{QStringLiteral("progress"), done},
                         {QStringLiteral("progress-visible"), true},
                         {QStringLiteral("count"), qint64(left)},
                         {QStringLiteral("count-visible"), true}});
}

void QtShell::clearBatchProgress() {
    updateLauncherEntry({{QStringLiteral("progress"), 0.0},
                         {QStringLiteral("progress-visible"), false},
                         {QStringLiteral("count"), qint64(0)},
                         {QStringLiteral("count-visible"), false}});
}

void QtShell::notifyBatchEnded(const QString& summary) {
    if (!sessionBusAnswers()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!listening_)
        listening_ = bus.connect(Notifications, NotificationsPath, Notifications,
                                 QStringLiteral("ActionInvoked"), this,
                                 SLOT(notificationClicked(uint, QString)));
    QDBusMessage notify = QDBusMessage::createMethodCall(Notifications, NotificationsPath,
                                                         Notifications, QStringLiteral("Notify"));
    notify << ProductInfo::ProductName << notification_ << ProductInfo::DesktopFileId
           << ProductInfo::ProductName << summary
           << QStringList{QStringLiteral("default"), QStringLiteral("Show")}
           << QVariantMap{{QStringLiteral("desktop-entry"), ProductInfo::DesktopFileId}} << -1;
    // Asked without waiting: a notification server that hangs must not hold the window.
    bus.callWithCallback(notify, this, SLOT(notificationShown(uint)));
}

void QtShell::notificationShown(uint id) {
    notification_ = id;
}

void QtShell::notificationClicked(uint id, const QString& /*action*/) {
    if (id != notification_ || !window_) return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}
