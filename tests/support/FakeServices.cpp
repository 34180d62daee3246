/*
 * Stands in for the user and for started programs, so tests can drive dialogs and runs from
 * prepared data. Each dialog method records its request first and then takes the front of its own
 * queue, so answers must be queued in the order the questions come. ScriptedProcessLauncher::start
 * hands out processes that hold a reference to the launcher and keep its public counters up to
 * date, so the launcher must outlive them.
 */
#include "FakeServices.h"

#include "Fixtures.h"
#include "files/ResultFiles.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>

MessageAnswer FakeDialogs::showMessage(const MessageRequest& request) {
    messages.append(request);
    // The hook runs before the answer queue is read, so it can still push the answer to this very
    // message.
    if (onMessage) onMessage(request);
    // A box with only an Ok button takes nothing from nextAnswers, which keeps queued answers
    // lined up with the real questions.
    if (request.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (nextAnswers.empty()) return MessageAnswer::No;
    const MessageAnswer answer = nextAnswers.front();
    nextAnswers.pop_front();
    return answer;
}

QString FakeDialogs::inputBox(const QString& prompt, const QString& title,
                              const QString& defaultText) {
    inputs.append({prompt, title, defaultText});
    if (nextInputs.empty()) return {};
    const QString answer = nextInputs.front();
    nextInputs.pop_front();
    return answer;
}

QString FakeDialogs::openFiles(const FileOpenRequest& request) {
    fileRequests.append(request);
    if (nextFilePicks.empty()) return {};
    const QStringList picked = nextFilePicks.front();
    nextFilePicks.pop_front();
    return composeOpenFilesAnswer(picked, request.nameBufferLength);
}

QString FakeDialogs::browseForFolder(const QString& prompt, const QString& startFolder) {
    folderRequests.append({prompt, startFolder});
    if (nextFolders.empty()) return {};
    const QString answer = nextFolders.front();
    nextFolders.pop_front();
    return answer;
}

QStringList FakeDialogs::messageTexts() const {
    QStringList texts;
    for (const MessageRequest& message : messages) texts.append(message.text);
    return texts;
}

QStringList FakeDialogs::errorReports() const {
    QStringList texts;
    for (const MessageRequest& message : messages)
        if (message.title == QLatin1String("Application Error")) texts.append(message.text);
    return texts;
}

namespace {
class ScriptedProcess final : public RunningProcess {
public:
    ScriptedProcess(ScriptedProcessLauncher& launcher, int waits, int exitCode, ResultFile result,
                    int source)
        : launcher_(launcher),
          waitsLeft_(waits),
          exitCode_(exitCode),
          result_(std::move(result)),
          source_(source) {
        // The count goes up before the comparison, so the new process is included: with two
        // running, a third start makes both values 3.
        launcher_.mostRunning = std::max(launcher_.mostRunning, ++launcher_.running);
    }
    // A process dropped before its end must still leave the running count; ended_ keeps one that
    // has ended from being counted off twice.
    ~ScriptedProcess() override { countEnd(); }
    bool waitForEnd(int) override {
        ++launcher_.waitCalls;
        // The hook comes before the pause check and the countdown, so what it does to this process
        // takes effect in the same call.
        if (launcher_.onWait) launcher_.onWait(launcher_.waitCalls);
        if (paused_) return false;  // a suspended program does not get on
        // With 2 waits left, the first call returns false and the second settles the file and
        // returns true. Settling is tied to the step from 1 to 0, so later calls do not repeat it.
        if (waitsLeft_ > 0 && --waitsLeft_ == 0) settleResultFile();
        if (waitsLeft_ == 0) countEnd();
        return waitsLeft_ == 0;
    }
    int exitCode() const override { return exitCode_; }
    QByteArray outputTail() const override { return "scripted output\n"; }
    void stop() override {
        waitsLeft_ = 0;
        // The code becomes 143 before settling, because settleResultFile places the result only
        // for code 0 and otherwise removes the hidden file.
        exitCode_ = 128 + 15;
        settleResultFile();
        countEnd();
    }
    void pause() override {
        // Repeated pauses count once, and a process that has ended is never marked as paused.
        if (!paused_ && !ended_) ++launcher_.paused;
        paused_ = !ended_;
    }
    void resume() override {
        if (paused_) --launcher_.paused;
        paused_ = false;
    }

private:
    void countEnd() {
        if (!ended_) --launcher_.running;
        ended_ = true;
    }
    // As the real runner does when the program ends, with the same routines.
    void settleResultFile() {
        if (!result_.isSet()) return;
        const std::string hiddenName = result_.hiddenName.toStdString();
        // What PlaceResult returns replaces the exit code, so a program that ended with 0 can
        // still report a failed placement.
        if (exitCode_ == 0)
            exitCode_ = PlaceResult(result_.file, result_.outputFolder, hiddenName,
                                    result_.finalName.constData(), source_, result_.placedList);
        else
            RemoveHiddenFile(result_.outputFolder, hiddenName, result_.file);
    }

    ScriptedProcessLauncher& launcher_;
    int waitsLeft_;
    int exitCode_;
    ResultFile result_;
    int source_;
    bool ended_ = false;
    bool paused_ = false;
};
}  // namespace

ProcessStart ScriptedProcessLauncher::start(const LaunchRequest& request) {
    // Recorded before the error is looked up, so refused starts are listed too.
    started.append({request});
    ProcessStart result;
    // A set startErrorFor decides alone: when it returns 0 the program starts, even if the script
    // names an error.
    if (const int error = startErrorFor ? startErrorFor(request) : script.startError) {
        result.systemError = error;
        return result;
    }
    if (script.writesResult && request.result.file >= 0) {
        // The bytes go to offset 0 without moving the descriptor's own position.
        const QByteArray avi = MinimalAvi();
        [[maybe_unused]] const ssize_t written =
            ::pwrite(request.result.file, avi.constData(), size_t(avi.size()), 0);
    }
    result.process = std::make_unique<ScriptedProcess>(
        *this, waitsFor ? waitsFor(request) : script.waitsBeforeEnd,
        exitCodeFor ? exitCodeFor(request) : script.exitCode, request.result, request.source);
    return result;
}

QString WrittenPath(const LaunchRequest& request) {
    return QStringLiteral("/proc/self/fd/%1").arg(request.result.file);
}
