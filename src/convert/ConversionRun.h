#pragma once

#include <QString>
#include <QStringList>

class Dialogs;
class Environment;
class ErrorTrap;
class FileList;
class FileSystem;
class OutputDestination;
class ProcessLauncher;
class TextProgressBar;
class WindowPointer;

// The output file name for a source: its last extension replaced by ".avi" (any case);
// a name without "." gets ".avi" appended.
QString OutputFileName(const QString& sourcePath);

// The encoder's arguments for one file: an argument vector, never a command string.
QStringList EncoderArguments(const QString& sourcePath, const QString& outputPath);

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
    QString stageEncoder();
    // Encodes into a temporary file beside the output, which replaces the output only
    // when the encoder succeeded. Answers whether it did.
    bool encode(const QString& encoder, const QString& source, const QString& output);

    Parts parts_;
    Dialogs& dialogs_;
    const FileSystem& fileSystem_;
    const Environment& environment_;
    ProcessLauncher& processes_;
    QString programFolder_;
    bool busy_ = false;
};
