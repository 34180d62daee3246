#pragma once

// The window over test doubles, for the window's suites.
#include "Fixtures.h"
#include "engine/base/SettingsStore.h"
#include "window/app/Form1.h"
#include "window/filelist/FileList.h"
#include "window/platform/Platform.h"

#include <memory>

class FakeShell final : public Shell {
public:
    void openWebPage(const QString& address) override { webPages.append(address); }
    void openFolder(const QString& folder) override { folders.append(folder); }
    void showBatchProgress(double done, int left) override {
        progress.append(QStringLiteral("%1 %2").arg(done, 0, 'f', 2).arg(left));
    }
    void clearBatchProgress() override { progress.append(QStringLiteral("cleared")); }
    void notifyBatchEnded(const QString& summary) override { notifications.append(summary); }
    void actWhenDone(WhenDone action) override { whenDone.append(action); }
    void cancelWhenDone() override { ++whenDoneCancelled; }
    QStringList webPages;
    QStringList folders;
    QStringList progress;  // "done left" at each row's turn, "cleared" at the end
    QStringList notifications;
    QList<WhenDone> whenDone;  // each batch's action, when not nothing
    int whenDoneCancelled = 0;
};

// Doubles for every service and the real file system; the real process launcher unless
// the scripted one is asked for.
struct TestPlatform {
    // `desktop`, when given, is the shell instead of the double.
    explicit TestPlatform(bool scriptedProcesses = false, Shell* desktop = nullptr);

    FakeDialogs dialogs;
    FakeShell shell;
    FileSystem fileSystem;
    FakeEnvironment environment;
    FakeRandom random;
    PosixProcessLauncher processes{QStringLiteral(VELTRANO_PROGRAM_FOLDER "/veltrano-run")};
    ScriptedProcessLauncher scriptedProcesses;
    Platform platform;
};

// The texts of every row, in order.
QStringList Rows(const FileList& list);

// The real window over test doubles, with a private settings file and desktop folder.
struct TestWindow {
    explicit TestWindow(const QString& programFolder = VELTRANO_PROGRAM_FOLDER,
                        bool scriptedProcesses = false, Shell* desktop = nullptr);
    void load() { form->Form_Load(); }
    QString settingsFile() const { return folder.path("settings/Quillmere.ini"); }

    TestFolder folder;
    TestPlatform services;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<Form1> form;
    int unloads = 0;
};

// The window ready for conversion runs: a private TEMP to stage the encoder in.
struct RunWindow : TestWindow {
    explicit RunWindow(const QString& programFolder = VELTRANO_PROGRAM_FOLDER,
                       bool scripted = false, Shell* desktop = nullptr);
    // Results into a folder, or beside their sources.
    void saveTo(const QString& outputFolder);
    void saveBesideSources();
    void add(const QStringList& paths);
    // The setting "Encoders": how many rows convert at once (0: one per CPU).
    void useEncoders(int count);
    void start();
    QStringList messages() const { return services.dialogs.messageTexts(); }
};
