/*
 * Reaches the desktop through Qt's URL opener and D-Bus, and carries the countdown that ends in a
 * suspend or power-off. Session bus messages first ask whether the bus answers and are dropped if
 * it does not. Notifications go out without waiting; the daemon's number comes back later through
 * the event loop and is kept, so that a click, a replacement or a withdrawal can name the right
 * one. The countdown runs from actWhenDone through the timer to askLogind, unless cancelWhenDone
 * or a click on "Cancel" stops it first.
 */
#include "Shell.h"

#include "engine/base/PrintableText.h"
#include "engine/base/ProductInfo.h"
#include "engine/desktop/BusProbe.h"
#include "engine/desktop/Journal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QTimer>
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
    // Built as a local path, so a "#" or "%" in a folder's name stays part of the name instead of
    // being read as URL syntax.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtShell::updateLauncherEntry(const QVariantMap& properties) {
    if (!sessionBusAnswers()) return;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/example/quillmere/Veltrano"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // Docks match the entry to the program by this desktop file name, so it must be that of the
    // installed file.
    update << QStringLiteral("application://%1.desktop").arg(ProductInfo::DesktopFileId)
           << properties;
    QDBusConnection::sessionBus().send(update);
}

// With done 0.5 and left 3, the dock shows a half-filled bar and the number 3. The count is
// widened to 64 bits because the receiver reads that D-Bus type.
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

// Subscribes once, before the first notification goes out, so its click cannot be missed. A failed
// connect leaves listening_ false, and the next notification tries again.
void QtShell::listenToNotifications() {
    if (!listening_)
        listening_ = QDBusConnection::sessionBus().connect(
            Notifications, NotificationsPath, Notifications, QStringLiteral("ActionInvoked"), this,
            SLOT(notificationClicked(uint, QString)));
}

// `shown` must be a SLOT() text naming a slot of this object that takes a uint; it runs when the
// daemon replies, after this method has returned.
void QtShell::notify(const QString& body, const QStringList& actions, const char* shown,
                     uint replaces, Lasting lasting) {
    if (!sessionBusAnswers()) return;
    listenToNotifications();
    QDBusMessage notify = QDBusMessage::createMethodCall(Notifications, NotificationsPath,
                                                         Notifications, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), ProductInfo::DesktopFileId}};
    constexpr uchar Critical = 2;  // common desktops hide anything less within seconds
    if (lasting == Lasting::UntilAnswered) {
        // The urgency must travel as a single byte, hence the uchar; a plain int would reach the
        // daemon as another D-Bus type.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(Critical));
        hints.insert(QStringLiteral("resident"), true);
    }
    // The order of these arguments is fixed by the Notify call. In last place, 0 means no expiry
    // and -1 leaves the time to the daemon.
    notify << ProductInfo::ProductName << replaces << ProductInfo::DesktopFileId
           << ProductInfo::ProductName << body << actions << hints
           << (lasting == Lasting::UntilAnswered ? 0 : -1);
    // Asked without waiting: a notification server that hangs must not hold the window.
    QDBusConnection::sessionBus().callWithCallback(notify, this, shown);
}

// Passing the last number makes a new batch's message take the old one's place: if the first was
// given 7, the second is sent with 7. "default" is the key of a click on the notification itself.
void QtShell::notifyBatchEnded(const QString& summary) {
    notify(summary, {QStringLiteral("default"), QStringLiteral("Show")},
           SLOT(notificationShown(uint)), notification_);
}

void QtShell::notificationShown(uint id) {
    notification_ = id;
}

void QtShell::actWhenDone(WhenDone action) {
    if (action == WhenDone::DoNothing) return;
    pending_ = action;
    // The timer is made and connected once, then reused, so each countdown's end asks logind a
    // single time.
    if (!countdown_) {
        countdown_ = new QTimer(this);
        countdown_->setSingleShot(true);
        connect(countdown_, &QTimer::timeout, this, &QtShell::askLogind);
    }
    // Forgotten before the new notification is sent: until its own number arrives, an old one must
    // not be withdrawn or matched in its stead.
    countdownNotification_ = 0;
    withdrawCountdown_ = false;
    notify(QStringLiteral("Veltrano will %1 the computer in %2 seconds")
               .arg(action == WhenDone::Suspend ? QStringLiteral("suspend")
                                                : QStringLiteral("power off"))
               .arg(countdownSeconds_),
           {QStringLiteral("cancel"), QStringLiteral("Cancel")}, SLOT(countdownShown(uint)), 0,
           Lasting::UntilAnswered);
    countdown_->start(countdownSeconds_ * 1000);
}

void QtShell::countdownShown(uint id) {
    countdownNotification_ = id;
    // The cancel came before this number was known, so the withdrawal it asked for is made now.
    if (withdrawCountdown_) withdraw(id);
    withdrawCountdown_ = false;
}

void QtShell::cancelWhenDone() {
    // Past this check countdown_ exists, because pending_ is set only in actWhenDone, which
    // creates the timer.
    if (pending_ == WhenDone::DoNothing) return;
    pending_ = WhenDone::DoNothing;
    countdown_->stop();
    if (countdownNotification_ != 0)
        withdraw(countdownNotification_);
    else
        withdrawCountdown_ = true;
}

void QtShell::withdraw(uint notification) {
    if (!sessionBusAnswers()) return;
    QDBusMessage close = QDBusMessage::createMethodCall(
        Notifications, NotificationsPath, Notifications, QStringLiteral("CloseNotification"));
    close << notification;
    // Waited for, briefly: the window may be closing, and the process ends right after.
    QDBusConnection::sessionBus().call(close, QDBus::Block, BusAnswerMilliseconds);
}

namespace {
// Why logind refused, as a person reads it; its own words go to the journal.
QString PlainRefusal(const QDBusMessage& answer) {
    const QString name = answer.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        return QStringLiteral("this needs a password");
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return QStringLiteral("you may not");
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return QStringLiteral("the system does not answer");
    return QStringLiteral("the system refused");
}
}  // namespace

void QtShell::askLogind() {
    // Read before pending_ is cleared. Once cleared, a later cancelWhenDone finds nothing to
    // cancel.
    const bool suspend = pending_ == WhenDone::Suspend;
    pending_ = WhenDone::DoNothing;
    // Not interactive: nobody may be there to answer a password prompt; a refusal is told.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        suspend ? QStringLiteral("Suspend") : QStringLiteral("PowerOff"));
    ask << false;
    // A silent system bus is turned into a NoReply error, so it takes the same path as a refusal
    // and reads "the system does not answer".
    const QDBusMessage answer =
        BusAnswers(QDBusConnection::SystemBus, BusAnswerMilliseconds)
            ? QDBusConnection::systemBus().call(ask, QDBus::Block, BusAnswerMilliseconds)
            : QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                        QStringLiteral("logind does not answer"));
    if (answer.type() != QDBusMessage::ErrorMessage) return;
    const QString couldNot =
        QStringLiteral("Veltrano could not %1 the computer")
            .arg(suspend ? QStringLiteral("suspend") : QStringLiteral("power off"));
    SendToJournal(
        {"MESSAGE=" +
             PrintableText(couldNot + QStringLiteral(": ") + answer.errorMessage()).toUtf8(),
         "SYSLOG_IDENTIFIER=veltrano", "VELTRANO_LOGIND_ERROR=" + answer.errorName().toUtf8()});
    // For a suspend refused with AccessDenied this reads "Veltrano could not suspend the computer:
    // you may not".
    notify(couldNot + QStringLiteral(": ") + PlainRefusal(answer), {},
           SLOT(notificationShown(uint)));
}

void QtShell::notificationClicked(uint id, const QString& action) {
    // Zero stands for a number not yet known, so it must not match. The daemon may also report
    // clicks on other programs' notifications; comparing numbers leaves those out.
    if (id != 0 && id == countdownNotification_ && action == QLatin1String("cancel")) {
        countdown_->stop();
        pending_ = WhenDone::DoNothing;
        return;
    }
    if (id != notification_ || !window_) return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}
