#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class QWidget;

// Tells the desktop things; fire and forget: addresses and folders to open, a batch's
// progress for the dock or task bar, and a notification when a batch ended unseen.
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

private slots:
    void notificationShown(uint id);
    void notificationClicked(uint id, const QString& action);

private:
    void updateLauncherEntry(const QVariantMap& properties);

    QWidget* window_ = nullptr;
    uint notification_ = 0;
    bool listening_ = false;
};
