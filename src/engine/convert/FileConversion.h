#pragma once

#include "EncodeFailure.h"
#include "EncodeJob.h"

#include <QString>
#include <QStringList>

#include <memory>

class ConversionBatch;
class ProcessLauncher;
class RunningProcess;
struct LaunchRequest;

// What became of one file.
struct ConversionOutcome {
    EncodeFailure failure = EncodeFailure::None;
    QString reason{};           // why it failed, in a few words; empty when converted
    QStringList outputLines{};  // the encoder's last lines, when it ran and failed
    QStringList warnings{};     // about a converted file: what its result may lack
    QString placedAs{};         // a numbered result's path, where it is not the planned one
    bool converted() const { return failure == EncodeFailure::None; }
};

// One file of a batch through the encoder, from preparation to what became of it: prepared
// (its source opened and read by the probe, its result file made), a ready one started here,
// by the window and veltrano-convert alike, and told how its runner ended. Keep it until then: it
// holds the descriptors the runner was handed, and cleans up after a runner that never started.
// Once told, it holds no descriptor, only its outcome, however long that waits to be reported.
class FileConversion {
public:
    // How many of the encoder's last lines a failure keeps.
    static constexpr int OutputLinesKept = 5;

    FileConversion(ConversionBatch& batch, QString source, QString output);

    // The batch's step before the start: opens the source, has the probe read it and makes
    // the result file. The probe's answer is waited for as the batch says (a window handles
    // its events meanwhile).
    void prepare();

    const QString& source() const { return source_; }
    const QString& output() const { return output_; }
    // Whether it may start; when not, outcome() says why.
    bool isReady() const { return ready_; }
    // What the runner is handed: the program, its arguments and descriptors. Only until
    // the runner's end is told.
    const LaunchRequest& request() const { return job_->request(); }

    // Before the start of a ready one: has it converted in at most `mostPieces` pieces, one
    // encoder each, where that gains; answers how many encoders it takes (1: whole).
    int splitInto(int mostPieces) { return job_->splitInto(mostPieces, batch_); }
    // Starts the runner; null when it cannot be started (and outcome() says so).
    std::unique_ptr<RunningProcess> start(ProcessLauncher& launcher);
    // Who told the runner to stop: nobody, the whole batch's stop, or a stop of this one file.
    enum class StopAsked { No, ForTheBatch, ForThisFile };
    // The runner ended with `exitCode` after writing `outputTail`. When it was told to stop,
    // an end by that signal is a stop (or a skip of this file) and not a failure.
    void ended(int exitCode, const QByteArray& outputTail, StopAsked stopAsked = StopAsked::No);

    // While it runs, how far into the source the encoder has come, in seconds.
    double encodedSeconds() const { return job_ ? job_->encodedSeconds() : 0; }

    const ConversionOutcome& outcome() const { return outcome_; }
    // Whether it failed only because the system had no descriptor or process to spare at
    // the time: a fresh conversion of the file may succeed once others have ended.
    bool wasShortOfResources() const { return shortOfResources_; }

private:
    // The runner could not be started, for the system's reason `errorNumber`.
    void notStarted(int errorNumber);
    void fail(EncodeFailure failure, const QString& reason);

    ConversionBatch& batch_;
    QString source_, output_;
    std::unique_ptr<EncodeJob> job_;
    bool ready_ = false;
    bool shortOfResources_ = false;
    ConversionOutcome outcome_;
};
