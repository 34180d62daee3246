#pragma once

#include "BatchPlan.h"
#include "engine/convert/PlacedResults.h"

#include <QStringList>

#include <vector>

class ProcessLauncher;
class SourceIdentities;
class StagedEncoder;

// How one source of a batch ended.
struct BatchOutcome {
    enum class Kind {
        Converted,
        Failed,   // includes sources skipped for a conflict: they were not converted
        Skipped,  // --skip-existing: its result was already there
        Stopped,  // the batch was interrupted while it was being converted
    };
    Kind kind = Kind::Converted;
    QString reason;           // why it failed
    QStringList outputLines;  // the encoder's last lines, when it ran and failed
    QStringList warnings;     // about a converted file: what it may lack
};

// Told what happens as a batch runs.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void started(const BatchItem& item) = 0;
    virtual void ended(const BatchItem& item, const BatchOutcome& outcome) = 0;
    // At least once a second while encoders run.
    virtual void waiting() {}
    // The new results in `folder` could not be flushed to disk: a crash may lose them.
    virtual void notSaved(const QString& folder) = 0;
};

// Runs a batch's conversions, `jobs` at once, each the engine's way (nothing named until
// it is complete, no source ever replaced).
class BatchRun {
public:
    enum class End { AllConverted, SomeFailed, Interrupted };

    BatchRun(ProcessLauncher& launcher, const StagedEncoder& encoder, int jobs,
             BatchObserver& observer);

    // A readable `stopSignal` (a signalfd, or -1 for none) interrupts the batch: the
    // running encoders are stopped, their partial files removed, nothing more starts.
    End run(const QList<BatchItem>& items, int stopSignal);

private:
    struct Running;
    void start(const BatchItem& item, const SourceIdentities& sources,
               std::vector<Running>& running);
    // Waits until some encoder may have ended; true when a stop signal came.
    static bool waitForAnEnd(const std::vector<Running>& running, int stopSignal);
    void finish(Running& done, bool stopping);
    void report(const BatchItem& item, BatchOutcome outcome);

    ProcessLauncher& launcher_;
    const StagedEncoder& encoder_;
    int jobs_;
    BatchObserver& observer_;
    PlacedResults placed_;  // flushed when the batch ends
    bool anyFailed_ = false;
};
