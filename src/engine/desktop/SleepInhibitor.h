#pragma once

#include <QDeadlineTimer>
#include <QString>

// Keeps the computer awake while a batch runs: a logind inhibitor of sleep and idle, in
// "block" mode, or inside a sandbox (Flatpak) or where logind does not answer, the desktop
// portal's. It lasts as long as this object: logind's is a descriptor, closed here or by
// the kernel when the program dies.
class SleepInhibitor {
public:
    // Asks for it, saying `why` ("Converting 12 videos").
    explicit SleepInhibitor(const QString& why);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Whether logind or the portal holds it.
    bool isHeld() const { return logindHold_ >= 0 || !portalRequest_.isEmpty(); }

    // The reason a batch gives.
    static QString ReasonFor(qsizetype videos);

private:
    // Each asks within what is left of `deadline`, connecting included.
    bool askLogind(const QString& why, const QDeadlineTimer& deadline);
    bool askPortal(const QString& why, const QDeadlineTimer& deadline);

    int logindHold_ = -1;
    QString portalRequest_;  // the portal's request object, closed to release it
};
