/*
 * Takes one file through preparation, the runner's start and its end, and boils each way this can
 * finish down to one outcome. The job made by prepare() is what start() and ended() work on, so
 * they may be called only while it exists. Each finished or failed path destroys the job after
 * reading what it needs from it.
 */
#include "FileConversion.h"

#include "ConversionBatch.h"
#include "ResultWarnings.h"
#include "engine/helpers/ProcessLauncher.h"

#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <cerrno>

namespace {
// Errors that say the system is short of descriptors, processes or memory for now.
bool IsShortOfResources(int errorNumber) {
    // EMFILE is the process's own descriptor limit, ENFILE the system's; EAGAIN is what fork gives
    // at the process limit.
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == EAGAIN ||
           errorNumber == ENOMEM;
}
}  // namespace

FileConversion::FileConversion(ConversionBatch& batch, QString source, QString output)
    : batch_(batch), source_(std::move(source)), output_(std::move(output)) {}

void FileConversion::prepare() {
    job_ = std::make_unique<EncodeJob>(batch_, source_, output_);
    const EncodeFailure failure = job_->preparationFailure();
    ready_ = failure == EncodeFailure::None;
    if (ready_) return;
    // A detail says it all, the system's words included.
    const QString& detail = job_->preparationDetail();
    // The system error is passed as 0 when there is a detail, so that its words do not appear
    // twice.
    QString reason = DescribeFailure(failure, 0, detail.isEmpty() ? job_->preparationError() : 0);
    if (!detail.isEmpty()) reason += QStringLiteral(": ") + detail;
    fail(failure, reason);
    // Read before the reset below, which destroys the job that holds the error number.
    shortOfResources_ = IsShortOfResources(job_->preparationError());
    job_.reset();
}

std::unique_ptr<RunningProcess> FileConversion::start(ProcessLauncher& launcher) {
    ProcessStart started = launcher.start(job_->request());
    // notStarted() also drops the job, so this object cannot be started again; another try needs a
    // new one.
    if (!started.process) notStarted(started.systemError);
    return std::move(started.process);
}

void FileConversion::notStarted(int errorNumber) {
    fail(EncodeFailure::CannotStart, DescribeFailure(EncodeFailure::CannotStart, 0, errorNumber));
    shortOfResources_ = IsShortOfResources(errorNumber);
    job_.reset();
}

void FileConversion::ended(int exitCode, const QByteArray& outputTail, StopAsked stopAsked) {
    const EncodeFailure failure = FailureOfExitCode(exitCode);
    // Success is tested before the stop request, so a runner that finished although it was told to
    // stop still counts as converted.
    if (failure == EncodeFailure::None) {
        const QString placed = job_->placedPath();
        batch_.resultPlaced(placed.isEmpty() ? output_ : placed);
        // Converted, but perhaps not all of it. The result is read through the descriptor
        // it was written through: its name may hold anything by now.
        outcome_ = {EncodeFailure::None,
                    {},
                    {},
                    ResultWarnings(job_->request().source, job_->request().result.file,
                                   !job_->request().result.modified.isEmpty())};
        if (!job_->notSplitReason().isEmpty()) outcome_.warnings << job_->notSplitReason();
        // When the job names no placed path this assigns an empty string, which still reads as the
        // planned path.
        if (placed != output_) outcome_.placedAs = placed;
    } else if (stopAsked != StopAsked::No && exitCode == StoppedAsAsked) {
        // Reached only when a stop was asked for and the exit code confirms it; a runner that
        // failed otherwise in the meantime keeps its own failure below.
        const EncodeFailure stopped =
            stopAsked == StopAsked::ForThisFile ? EncodeFailure::Skipped : EncodeFailure::Stopped;
        fail(stopped, DescribeFailure(stopped, exitCode));
    } else {
        QString reason = failure == EncodeFailure::TooLarge ? job_->describeBound()
                                                            : DescribeFailure(failure, exitCode);
        // Which disk filled up.
        if (failure == EncodeFailure::DiskFull)
            reason += QStringLiteral(" at ") + job_->outputFolder();
        else if (failure == EncodeFailure::PrivateDiskFull)
            reason += QStringLiteral(" at %1, where the encoder's private file was")
                          .arg(job_->privateFolder());
        fail(failure, reason);
        // Has to follow fail(), which replaces the whole outcome and would wipe these lines.
        outcome_.outputLines = LastOutputLines(outputTail, OutputLinesKept);
        // The runner itself did start here, so its exit code, not an error number, tells of a
        // passing shortage.
        shortOfResources_ = exitCode == ProgramNotStartedForNow;
    }
    job_.reset();  // its descriptors go now, not when the outcome is reported
}

void FileConversion::fail(EncodeFailure failure, const QString& reason) {
    outcome_ = {failure, reason, {}, {}};
}
