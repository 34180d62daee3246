#pragma once

#include "engine/base/Dialogs.h"
#include "engine/system/Environment.h"
#include "engine/helpers/ProcessLauncher.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <deque>
#include <functional>

// A dialog double: records what was shown and returns prepared answers. An unprepared
// question answers No, an unprepared input or pick is a cancel.
class FakeDialogs final : public Dialogs {
public:
    struct InputRequest {
        QString prompt, title, defaultText;
    };
    struct FolderRequest {
        QString prompt, startFolder;
    };

    MessageAnswer showMessage(const MessageRequest& request) override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QString openFiles(const FileOpenRequest& request) override;
    QString browseForFolder(const QString& prompt, const QString& startFolder) override;

    QStringList messageTexts() const;
    QStringList errorReports() const;  // texts of the "Application Error" boxes

    QList<MessageRequest> messages;
    QList<InputRequest> inputs;
    QList<FileOpenRequest> fileRequests;
    QList<FolderRequest> folderRequests;

    std::deque<MessageAnswer> nextAnswers;
    std::deque<QString> nextInputs;
    std::deque<QStringList> nextFilePicks;  // full paths; composed like the real dialog
    std::deque<QString> nextFolders;
    // Runs when a message is shown (e.g. to act while a run waits on its message).
    std::function<void(const MessageRequest&)> onMessage;
};

class FakeEnvironment final : public Environment {
public:
    QString variable(const QString& name) const override { return variables.value(name); }
    QString desktopFolder() const override { return desktop; }
    QString systemTempFolder() const override { return temp; }

    QMap<QString, QString> variables;
    QString desktop;
    QString temp;
};

class FakeRandom final : public RandomSource {
public:
    double next() override { return value; }
    double value = 0.5;
};

// A process double: each started program runs for a scripted number of waits and ends
// with a scripted code; or it cannot be started.
class ScriptedProcessLauncher final : public ProcessLauncher {
public:
    struct Script {
        int waitsBeforeEnd = 0;
        int exitCode = 0;
        int startError = 0;
        bool writesResult = false;  // the smallest complete AVI, as it starts
    };
    struct Started {
        LaunchRequest request;
    };

    // Starts nothing; the result file is settled as the runner would when it "ends".
    ProcessStart start(const LaunchRequest& request) override;

    Script script;
    // When set, each program's exit code instead of the script's.
    std::function<int(const LaunchRequest&)> exitCodeFor;
    // When set, the error each start fails with (0: it starts) instead of the script's.
    std::function<int(const LaunchRequest&)> startErrorFor;
    // When set, how many waits each program takes to end instead of the script's.
    std::function<int(const LaunchRequest&)> waitsFor;
    QList<Started> started;
    int waitCalls = 0;
    int running = 0;                       // started and not yet ended
    int paused = 0;                        // of those, suspended now
    int mostRunning = 0;                   // the most that ran at once
    std::function<void(int wait)> onWait;  // runs at each wait, for watching the display
};

// Where this process reaches the file a started encoder is asked to write.
QString WrittenPath(const LaunchRequest& request);
