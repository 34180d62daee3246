#pragma once

#include "engine/convert/Batch.h"
#include "engine/convert/FileConversion.h"
#include "engine/convert/OutputNameTemplate.h"
#include "window/platform/Shell.h"

#include <QString>

#include <functional>
#include <memory>

class Dialogs;
class Environment;
class ErrorTrap;
class FailureLog;
class FileConversion;
class FileList;
class FileSystem;
class OutputDestination;
class ProcessLauncher;
class RowConversions;
class SettingsStore;
class TextProgressBar;
class WindowPointer;

// "Start Converting": every row of the list, in order, through the encoder. Rows after the
// one the window waits for are started ahead of their turn, up to one encoder per CPU (the
// setting "Encoders" may ask for fewer); what the window shows stays row by row. The run
// converts the rows the list had as it started; the list itself stays the user's.
class ConversionRun {
public:
    struct Parts {
        FileList& list;
        OutputDestination& destination;
        WindowPointer& pointer;
        TextProgressBar& progressBar;
    };

    ConversionRun(Parts parts, Dialogs& dialogs, Shell& shell, const FileSystem& fileSystem,
                  const Environment& environment, const SettingsStore& settings,
                  ProcessLauncher& processes, QString programFolder);
    ~ConversionRun();

    void PushButton2_Click();
    bool busy() const { return busy_; }

    // While rows are being converted: the user may stop the run (asked first), pause it and
    // resume it.
    bool converting() const { return running_ != nullptr; }
    void askToStop();
    // The user's finish: no more rows start, those under way go on to their ends, and the
    // run ends with "Done." once they are reported.
    void finishCurrent();
    bool finishing() const;
    void pause();
    void resume();
    bool paused() const;
    // The rows being converted now, each with its number and source; and the user's stop of
    // one of them alone: it is left unconverted, without a failure, and the run goes on.
    void forEachConverting(const std::function<void(int row, const QString& source)>& visit) const;
    void skip(int row);
    // What the computer does once this run is done (not stopped): nothing unless asked,
    // each run anew.
    WhenDone whenDone() const { return whenDone_; }
    void setWhenDone(WhenDone action) { whenDone_ = action; }
    // The save option or the folder box changed: rows not started yet take the new place.
    void destinationChanged() { destinationChanged_ = true; }

    // The window is closing, and with it the program: what became of every row that ran
    // and was not yet reported goes to the failure log. Encoders still running go on alone,
    // none of them paused.
    void windowClosing();

private:
    struct Running;

    void convertRows(ErrorTrap& trap);
    // Plans every row of the run: rows that have started keep their results, the others
    // take the place the save option gives them now.
    void planRows(Running& run);
    // Plans the rows anew when the place of the results changed since they were planned.
    void planAnewIfMoved(Running& run);
    // How many encoders the settings ask for; 0 for one per CPU.
    int encodersWanted() const;
    // What the settings ask of a batch.
    BatchOptions batchOptions() const;
    // What becomes of a result already there ("IfExists"): "replace" (the default), "skip"
    // or "number", as written.
    QString ifExists() const;
    // How results are named ("OutputName"); none, with `why` saying why, when the setting
    // cannot name them.
    std::optional<OutputNameTemplate> outputNameTemplate(QString& why) const;
    // The words of the command after each result ("AfterEach"; none set: empty); none, with
    // `why` saying why, when the setting names no program.
    std::optional<QStringList> afterEachCommand(QString& why) const;
    // Converts row `row` (its encoder may have started ahead of its turn); a result replaces
    // the output only when it is complete.
    ConversionOutcome encode(int row);
    // What became of a row goes to the failure log: what its result may lack, why it
    // failed, why its source stays.
    static void record(const BatchOutcome& outcome, const PlannedFile& file,
                       FailureLog& failureLog);
    static void recordStayingSource(const BatchOutcome& outcome, const PlannedFile& file,
                                    FailureLog& failureLog);
    // How far the batch has come, from its encoders' positions: in the bar's description for
    // screen readers and as the dock's progress.
    void showWhereTheBatchStands();

    Parts parts_;
    Dialogs& dialogs_;
    Shell& shell_;
    const FileSystem& fileSystem_;
    const Environment& environment_;
    const SettingsStore& settings_;
    ProcessLauncher& processes_;
    QString programFolder_;
    bool busy_ = false;
    bool destinationChanged_ = false;
    WhenDone whenDone_ = WhenDone::DoNothing;
    Running* running_ = nullptr;  // while rows are being converted
};
