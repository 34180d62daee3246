#pragma once

#include "window/platform/Shell.h"

#include <QHash>
#include <QObject>

class ConversionRun;
class FolderScanner;
class QAction;
class QMenu;
class QWidget;

// What the user can do to a run in progress besides watching it: Escape in the window asks
// whether to stop it (unless a folder is being scanned meanwhile: Escape is the scan's then,
// and does nothing to it), and the progress bar's menu pauses, resumes or stops it. Start
// itself does nothing while a run goes on. The menu's "Skip File" stops one file being
// converted now, and the run goes on without it; "Finish Current Files" lets the files being
// converted now finish and starts no other; "When Done" has the computer suspend or
// power off once the run is done. The mouse opens the menu on the bar during a run; from the
// keyboard, Shift+F10 or the Menu key open it from any control of the window, also before a
// run, for "When Done".
class RunControls : public QObject {
    Q_OBJECT
public:
    RunControls(ConversionRun& run, const FolderScanner& scanner, QWidget& window,
                QWidget& progressBar);
    ~RunControls() override;

    // The progress bar's menu as it is now: "Pause", "Resume", "Skip File" (an entry for each
    // file being converted now, by its name), "When Done" ("Do Nothing", "Suspend", "Power
    // Off", the run's choice checked), "Finish Current Files" and "Stop Converting…", each
    // enabled when it applies; none while no run goes on.
    QMenu* menuNow();
    // The same from the keyboard: outside a run, with "When Done" alone enabled.
    QMenu* keyboardMenuNow();

private:
    void update(bool converting);
    static QString EntryText(QString name);
    void fitSkipEntries();

    ConversionRun& run_;
    QMenu* menu_;
    QAction* pause_;
    QAction* resume_;
    QMenu* skip_;
    QHash<WhenDone, QAction*> whenDone_;
    QAction* finish_;
    QAction* stop_;
};
