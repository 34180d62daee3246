#pragma once

#include "engine/convert/EncodeFailure.h"

#include <QList>
#include <QString>

class Dialogs;
class Environment;
class ErrorTrap;
class FailureLog;
class FileList;
class FileSystem;
class OutputDestination;
class ProcessLauncher;
class ConversionBatch;
class RowConversions;
class SettingsStore;
class Shell;
class TextProgressBar;
class WindowPointer;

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
    };

    ConversionRun(Parts parts, Dialogs& dialogs, Shell& shell, const FileSystem& fileSystem,
                  const Environment& environment, const SettingsStore& settings,
                  ProcessLauncher& processes, QString programFolder);

    void PushButton2_Click();
    bool busy() const { return busy_; }

private:
    struct PlannedRow {
        enum class Fate {
            Convert,
            ResultOfAnother,     // an earlier row of another source has the same result
            WouldReplaceSource,  // its result would replace the source of a row
        };
        QString output;
        Fate fate;
    };

    void convertRows(ErrorTrap& trap);
    QList<PlannedRow> planRows(ErrorTrap& trap, const QStringList& sources,
                               const ConversionBatch& batch);
    // How many encoders the settings ask for; 0 for one per CPU.
    int encodersWanted() const;
    // Converts row `row` (its encoder may have started ahead of its turn); a result replaces
    // the output only when it is complete. Why a file failed goes to the failure log.
    EncodeFailure encode(RowConversions& rows, int row, FailureLog& failureLog);

    Parts parts_;
    Dialogs& dialogs_;
    Shell& shell_;
    const FileSystem& fileSystem_;
    const Environment& environment_;
    const SettingsStore& settings_;
    ProcessLauncher& processes_;
    QString programFolder_;
    bool busy_ = false;
};
