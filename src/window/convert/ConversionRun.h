#pragma once

#include "engine/convert/EncodeFailure.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

class Dialogs;
class Environment;
class ErrorTrap;
class FailureLog;
class FileConversion;
class FileList;
class FileSystem;
class OutputDestination;
class ProcessLauncher;
class BatchPlanner;
class BatchProgress;
class RowConversions;
class SettingsStore;
class Shell;
class TextProgressBar;
class WindowPointer;
class QWidget;

// "Start Converting": every row of the list, in order, through the encoder. Rows after the
// one the window waits for are started ahead of their turn, up to one encoder per CPU (the
// setting "Encoders" may ask for fewer); what the window shows stays row by row.
class ConversionRun {
public:
    struct Parts {
        FileList& list;
        OutputDestination& destination;
        WindowPointer& pointer;
        TextProgressBar& progressBar;
        QWidget& saveOption;  // the save options, the folder box and "...": fixed while it runs
    };

    ConversionRun(Parts parts, Dialogs& dialogs, Shell& shell, const FileSystem& fileSystem,
                  const Environment& environment, const SettingsStore& settings,
                  ProcessLauncher& processes, QString programFolder);

    void PushButton2_Click();
    bool busy() const { return busy_; }
    // The window is closing, and with it the program: what became of every row that ran
    // and was not yet reported goes to the failure log. Encoders still running go on alone.
    void windowClosing();

private:
    void convertRows(ErrorTrap& trap);
    // Plans the rows showing `sources`, the next rows of the batch, with `planner`.
    void planRows(ErrorTrap& trap, const QStringList& sources, BatchPlanner& planner);
    // Rows whose result is there from an earlier batch are converted again only when the
    // user says so: asked once for all of them.
    void askToConvertAgain(BatchPlanner& planner);
    // How many encoders the settings ask for; 0 for one per CPU.
    int encodersWanted() const;
    // Converts row `row` (its encoder may have started ahead of its turn); a result replaces
    // the output only when it is complete. Why a file failed goes to the failure log.
    EncodeFailure encode(RowConversions& rows, int row, FailureLog& failureLog);
    static void record(const FileConversion& conversion, FailureLog& failureLog);
    // How far the batch has come, from its encoders' positions: as the bar's status and
    // the dock's progress.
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
    // While a batch runs: its rows in the encoders and its failure log.
    RowConversions* rows_ = nullptr;
    FailureLog* failureLog_ = nullptr;
    BatchProgress* progress_ = nullptr;
    QElapsedTimer batchClock_;
    int rowsInBatch_ = 0, rowsReported_ = 0;
    int shownPercent_ = -1, shownRowsLeft_ = -1;  // on the dock
};
