#pragma once

#include "engine/convert/EncodeFailure.h"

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
class TextProgressBar;
class WindowPointer;

// "Start Converting": every row of the list, in order, through the encoder.
class ConversionRun {
public:
    struct Parts {
        FileList& list;
        OutputDestination& destination;
        WindowPointer& pointer;
        TextProgressBar& progressBar;
    };

    ConversionRun(Parts parts, Dialogs& dialogs, const FileSystem& fileSystem,
                  const Environment& environment, ProcessLauncher& processes,
                  QString programFolder);

    void PushButton2_Click();
    bool busy() const { return busy_; }

private:
    void convertRows(ErrorTrap& trap);
    // Converts one file; a result replaces the output only when it is complete. Why a file
    // failed goes to the failure log.
    EncodeFailure encode(ConversionBatch& batch, const QString& source, const QString& output,
                         FailureLog& failureLog);

    Parts parts_;
    Dialogs& dialogs_;
    const FileSystem& fileSystem_;
    const Environment& environment_;
    ProcessLauncher& processes_;
    QString programFolder_;
    bool busy_ = false;
};
