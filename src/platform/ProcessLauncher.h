#pragma once

#include "RunnerExitCodes.h"

#include <QString>
#include <QStringList>

#include <memory>

// A started process that can be waited for in short steps.
class RunningProcess {
public:
    virtual ~RunningProcess() = default;
    // Waits at most `milliseconds` and answers whether the process has ended; returns at
    // once when it ends during the wait.
    virtual bool waitForEnd(int milliseconds) = 0;
    // The exit code once ended: the program's status, or 128 + signal when it was killed.
    virtual int exitCode() const = 0;
};

struct ProcessStart {
    std::unique_ptr<RunningProcess> process;  // null when the start failed
    int errorNumber = 0;                      // the start error's number, else 0
};

// A file the program writes under a temporary name: when the program exits with 0 and
// the file is there, it takes its final name; otherwise it is removed. Done as the
// program ends, also when this program has ended before it. A program that exits with 0
// but leaves no file to keep ends with ResultFileMissing instead.
struct ResultFile {
    QString written;
    QString finalName;
};

// Starts programs with an argument vector (never through a shell). A started process is
// its own session: it keeps running when this program ends.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // windowStyle: how a program's window would show (0 hidden … 6 minimised without
    // focus); console programs such as the encoder have none here.
    virtual ProcessStart start(const QString& program, const QStringList& arguments,
                               int windowStyle, const ResultFile& result = {}) = 0;
};

// Starts programs through the helper `veltrano-run` (installed in the program folder),
// which waits for the program in a session of its own and settles its result file.
class PosixProcessLauncher final : public ProcessLauncher {
public:
    explicit PosixProcessLauncher(QString runnerPath);
    ProcessStart start(const QString& program, const QStringList& arguments, int windowStyle,
                       const ResultFile& result = {}) override;

private:
    QString runnerPath_;
};
