#pragma once

#include "engine/convert/BatchPlanner.h"
#include "engine/system/StopSignals.h"

#include <QStringList>

#include <memory>
#include <optional>

class ConversionBatch;
class SourceTrash;
class ConversionPool;
class ProcessLauncher;
struct ConversionOutcome;

// How one source of a batch ended.
struct BatchOutcome {
    enum class Kind {
        Converted,
        Failed,   // includes sources skipped for a conflict: they were not converted
        Skipped,  // --skip-existing: its result was already there
        Stopped,  // the batch was interrupted while it was being converted
    };
    Kind kind = Kind::Converted;
    QString reason;           // why it failed or was skipped
    QStringList outputLines;  // the encoder's last lines, when it ran and failed
    QStringList warnings;     // about a converted file: what it may lack

    static BatchOutcome of(const ConversionOutcome& conversion);
};

// A source not converted because `madeBy` gave its result.
BatchOutcome SameResultOutcome(const QString& madeBy);

// What becomes of a planned source without running the encoder: skipped, or failed for a
// conflict the plan shows; none when it is to be converted. The run and the dry run both
// describe a source with it.
std::optional<BatchOutcome> OutcomeWithoutEncoding(const PlannedFile& item);

// Told what happens as a batch runs.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void started(const PlannedFile& item) = 0;
    virtual void ended(const PlannedFile& item, const BatchOutcome& outcome) = 0;
    // At least once a second while encoders run, with the share of the batch's work done.
    virtual void waiting(double /*doneFraction*/) {}
    // The batch is about to be suspended (Ctrl-Z), and has been continued.
    virtual void pausing() {}
    virtual void resumed() {}
    // The new results in `folder` could not be flushed to disk: a crash may lose them.
    virtual void notSaved(const QString& folder) = 0;
};

// Runs a batch's conversions through the engine's pool (ConversionPool), `jobs` at once:
// with several, the files with the most expected work first, then those of unknown length,
// then the later sources of a shared result; with one, in list order. Of sources that
// share a result, a later one is converted only when none before it made the result. Each
// file is reported as it ends.
class BatchRun {
public:
    enum class End { AllConverted, SomeFailed, Interrupted };

    // `batch` knows the items' sources and holds the staged encoder.
    BatchRun(ProcessLauncher& launcher, ConversionBatch& batch, int jobs, BatchObserver& observer);
    ~BatchRun();

    // `stopSignals` (OpenStopSignals, or -1 for none) tells of the user's signals. A stop
    // interrupts the batch: the running encoders are stopped, their partial files removed,
    // nothing more starts. A pause suspends the encoders and this program until continued.
    End run(const QList<PlannedFile>& items, int stopSignals);
    // Sources go to the trash once their results are checked (SourceTrash); a source that
    // stays is told as a warning of its file.
    void trashSources() { trashSources_ = true; }

private:
    struct SharedResults;
    // Starts the next items while encoders are free, reporting those not to be encoded.
    void startWhileFree(ConversionPool& pool, const QList<PlannedFile>& items,
                        SharedResults& shared);
    // Suspends the running encoders and this program; resumes them once continued.
    void pause(ConversionPool& pool);
    void report(const PlannedFile& item, const BatchOutcome& outcome);

    ProcessLauncher& launcher_;
    ConversionBatch& batch_;
    int jobs_;
    BatchObserver& observer_;
    bool anyFailed_ = false;
    bool trashSources_ = false;
    std::unique_ptr<SourceTrash> trash_;  // while a batch runs that trashes its sources
};
