#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class QTimer;

class QWidget;

// What the computer does once a batch is done: nothing (each run's default), or suspend
// or power off after a countdown the user can cancel.
enum class WhenDone { DoNothing, Suspend, PowerOff };

// Tells the desktop things; fire and forget: addresses and folders to open, a batch's
// progress for the dock or task bar, a notification when a batch ended unseen, and what the
// computer does when it is done.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void openWebPage(const QString& address) = 0;
    virtual void openFolder(const QString& folder) = 0;
    // `done` of the batch (0 to 1) with `left` files to go; cleared at its end.
    virtual void showBatchProgress(double done, int left) = 0;
    virtual void clearBatchProgress() = 0;
    // A desktop notification that the batch ended, saying `summary`; clicking it brings the
    // window forward.
    virtual void notifyBatchEnded(const QString& summary) = 0;
    // The batch is done and `action` is to follow: a notification that stays until answered
    // counts down with a "Cancel" action, and logind is then asked for it (not
    // interactively); a refusal is told in a notification, in plain words.
    virtual void actWhenDone(WhenDone action) = 0;
    // What a batch's end asked for belongs to that batch: a new batch, or the window closing,
    // cancels a countdown still under way and withdraws its notification.
    virtual void cancelWhenDone() = 0;
};

// The freedesktop services over D-Bus: Notifications, and the launcher entry that KDE
// Plasma's task manager and GNOME's docks read (com.canonical.Unity.LauncherEntry).
class QtShell final : public QObject, public Shell {
    Q_OBJECT
public:
    // The window a clicked notification brings forward.
    void setWindow(QWidget* window) { window_ = window; }

    void openWebPage(const QString& address) override;
    void openFolder(const QString& folder) override;
    void showBatchProgress(double done, int left) override;
    void clearBatchProgress() override;
    void notifyBatchEnded(const QString& summary) override;
    void actWhenDone(WhenDone action) override;
    void cancelWhenDone() override;
    // How long the countdown before suspending or powering off lasts.
    void setCountdownSeconds(int seconds) { countdownSeconds_ = seconds; }

private slots:
    void notificationShown(uint id);
    void countdownShown(uint id);
    void notificationClicked(uint id, const QString& action);

private:
    void updateLauncherEntry(const QVariantMap& properties);
    void listenToNotifications();
    // A notification saying `body`, with `actions` (key, label, ...), in the place of the
    // one numbered `replaces` (0: a new one); its number goes to the slot `shown`. A
    // `lasting` one stays until it is answered, so its actions stay within reach.
    enum class Lasting { No, UntilAnswered };
    void notify(const QString& body, const QStringList& actions, const char* shown,
                uint replaces = 0, Lasting lasting = Lasting::No);
    void withdraw(uint notification);
    // The countdown ended uncancelled: logind is asked.
    void askLogind();

    QWidget* window_ = nullptr;
    uint notification_ = 0;
    bool listening_ = false;
    int countdownSeconds_ = 60;
    QTimer* countdown_ = nullptr;
    uint countdownNotification_ = 0;
    bool withdrawCountdown_ = false;  // cancelled before the daemon gave its number
    WhenDone pending_ = WhenDone::DoNothing;
};
