#pragma once

#include "protocol/RunnerCodec.h"

#include <QByteArray>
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
    // The exit code once ended: the program's status, 128 + signal when it was killed, or
    // ProgramLost when its end could not be learnt (never 0 then).
    virtual int exitCode() const = 0;
    // The last lines the program wrote, once ended.
    virtual QByteArray outputTail() const = 0;
    // Stops it at once (the runner cleans up after its program).
    virtual void stop() = 0;
    // Suspends it, with everything it started, until resume(); for a paused batch. A
    // process that cannot be suspended runs on.
    virtual void pause() {}
    virtual void resume() {}
    // A descriptor that turns readable when the process ends, for waiting on many at once;
    // -1 when there is none (then wait in short steps).
    virtual int endDescriptor() const { return -1; }
};

struct ProcessStart {
    std::unique_ptr<RunningProcess> process;  // null when the start failed
    int systemError = 0;                      // then the system's reason (errno)
};

// The file the program writes its result into, made unnamed in the output folder (or under
// a hidden stand-in name where the file system has no unnamed files). When the program
// exits with 0 and the file is a complete result, it takes its final name; otherwise
// nothing is named (the stand-in is removed). Done as the program ends, also when this
// program has ended before it. A program that exits with 0 but leaves no complete file
// ends with ResultIncomplete (or ResultOnFullDisk) instead.
struct ResultFile {
    int outputFolder = -1;  // descriptors, open in this process
    int file = -1;
    // Where the program cannot open `file` again (a share that shows it as another user's),
    // the private file it writes instead, which is copied into `file` when complete.
    int privateFile = -1;
    QByteArray hiddenName;  // empty for an unnamed file
    QByteArray finalName;
    int placedList = -1;  // the batch's PlacedResultList, shared by its runners
    // When set, the access and modification times the result takes ("SECONDS.NANOSECONDS").
    QByteArray accessed, modified;
    // The most the program may write into it (0: no bound): past that it is ended, and the
    // runner ends with ResultTooLarge.
    long long mostBytes = 0;
    // It replaces nothing: it takes the first free name of finalName, "STEM (2).avi", ...
    bool numbered = false;
    bool isSet() const { return file >= 0; }
};

// A file converted on several cores (RunnerCodec.h's --pieces): the split's program and
// arguments, the encoder's arguments for each later step, and the folder their files are
// made in.
struct PieceSteps {
    int pieces = 0;  // 0: converted whole
    int scratchFolder = -1;
    QString splitProgram;
    QStringList split, piece, sound, join, mux;
};

// What to start: a program with an argument vector (never through a shell).
struct LaunchRequest {
    QString program;
    // When set, the already checked program file, open: this is what runs, whatever
    // `program` names by then.
    int programFile = -1;
    QStringList arguments;
    int source = -1;  // a descriptor the program reads as /proc/self/fd/<RunnerFd::Source>
    ResultFile result;
    // When set, a file where the runner keeps the program's position (RunnerFd::Progress).
    int progressFile = -1;
    PieceSteps pieces;  // when tried: the file converted in pieces
};

// Starts programs. A started process is its own session: it keeps running when this
// program ends.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual ProcessStart start(const LaunchRequest& request) = 0;
};

// Starts programs through the helper `veltrano-run` (installed in the program folder),
// which waits for the program in a session of its own and settles its result file.
class PosixProcessLauncher final : public ProcessLauncher {
public:
    // What becomes of the runners when this program ends, however it ends (SIGKILL too):
    // they go on alone (the window's), or stop their programs and clean up as when told to
    // stop (veltrano-convert's). Either way none is left suspended.
    enum class WhenThisProgramEnds { RunnersGoOn, RunnersStop };

    explicit PosixProcessLauncher(
        QString runnerPath, WhenThisProgramEnds whenThisEnds = WhenThisProgramEnds::RunnersGoOn);
    ProcessStart start(const LaunchRequest& request) override;

private:
    QString runnerPath_;
    WhenThisProgramEnds whenThisEnds_;
};
