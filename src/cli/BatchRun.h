#pragma once

#include "BatchPlan.h"
#include "engine/convert/ExpectedWork.h"
#include "engine/system/StopSignals.h"

#include <QStringList>

#include <optional>
#include <vector>

class ConversionBatch;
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
// conflict the plan or the batch's sources show; none when it is to be converted. The run
// and the dry run both describe a source with it.
std::optional<BatchOutcome> OutcomeWithoutEncoding(const BatchItem& item,
                                                   const ConversionBatch& batch);

// Told what happens as a batch runs.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void started(const BatchItem& item) = 0;
    virtual void ended(const BatchItem& item, const BatchOutcome& outcome) = 0;
    // At least once a second while encoders run, with the share of the batch's work done.
    virtual void waiting(double /*doneFraction*/) {}
    // The batch is about to be suspended (Ctrl-Z), and has been continued.
    virtual void pausing() {}
    virtual void resumed() {}
    // The new results in `folder` could not be flushed to disk: a crash may lose them.
    virtual void notSaved(const QString& folder) = 0;
};

// Runs a batch's conversions, `jobs` at once, each the engine's way (nothing named until
// it is complete, no source ever replaced). Of sources that share a result, a later one is
// converted only when none before it made the result. A file the system had no
// descriptor or process for is started again once another has ended. With several jobs,
// files start longest first; each is reported as it ends.
class BatchRun {
public:
    enum class End { AllConverted, SomeFailed, Interrupted };

    // `batch` knows the items' sources and holds the staged encoder.
    BatchRun(ProcessLauncher& launcher, ConversionBatch& batch, int jobs, BatchObserver& observer);

    // `stopSignals` (OpenStopSignals, or -1 for none) tells of the user's signals. A stop
    // interrupts the batch: the running encoders are stopped, their partial files removed,
    // nothing more starts. A pause suspends the encoders and this program until continued.
    End run(const QList<BatchItem>& items, int stopSignals);

    // The order in which the items start with `jobs` at once: with one, the list's; with
    // more, the most expected work (ExpectedWork) first, then those whose work is unknown, then
    // those that share a result with an earlier item, each group in list order.
    static std::vector<qsizetype> StartOrder(const QList<BatchItem>& items,
                                             const std::vector<SourceWork>& works, int jobs);

private:
    struct Running;
    struct SharedResults;
    enum class Start { Running, Reported, Later };
    // Starts items[index]; Later when the system had no descriptor or process to spare
    // while others run, and it is to be started again after an end.
    Start start(qsizetype index, const QList<BatchItem>& items, std::vector<Running>& running);
    // Waits until some encoder may have ended, or a signal came.
    static SignalRequest waitForAnEnd(const std::vector<Running>& running, int stopSignals);
    // Suspends the running encoders and this program; resumes them once continued.
    void pause(const std::vector<Running>& running);
    void report(const BatchItem& item, const BatchOutcome& outcome);

    ProcessLauncher& launcher_;
    ConversionBatch& batch_;
    int jobs_;
    BatchObserver& observer_;
    bool anyFailed_ = false;
};
