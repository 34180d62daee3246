#pragma once

#include "BatchPlanner.h"
#include "ConversionBatch.h"
#include "EncodeFailure.h"
#include "EncodeProfile.h"
#include "EncodeQuality.h"
#include "ExpectedWork.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BatchProgress;
class AfterEachCommand;
class SleepInhibitor;
class SourceTrash;
struct ConversionOutcome;

// How one file of a batch ended.
struct BatchOutcome {
    enum class Kind {
        Converted,
        Failed,   // includes files skipped for a conflict: they were not converted
        Skipped,  // its result was already there and kept, or the user skipped it
        Stopped,  // the batch was stopped while it was being converted
    };
    Kind kind = Kind::Converted;
    EncodeFailure failure = EncodeFailure::None;  // the conversion's, when it ran
    QString reason{};                             // why it failed or was skipped
    QStringList outputLines{};  // the encoder's last lines, when it ran and failed
    QStringList warnings{};     // about a converted file: what its result may lack
    QString sourceStays{};      // why its source was not moved to the trash, where it was to go
    QString placedAs{};         // a converted file's result, where it is not the planned path

    static BatchOutcome of(const ConversionOutcome& conversion);
};

// What becomes of a planned file without running the encoder, as the plan alone shows it:
// skipped, or failed for a conflict; none when it is to be converted. A dry run describes
// its files with it.
std::optional<BatchOutcome> OutcomeWithoutEncoding(const PlannedFile& item);

// Told what happens as a batch runs; the window and veltrano-convert show it.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void started(const PlannedFile& item) = 0;
    virtual void ended(const PlannedFile& item, const BatchOutcome& outcome) = 0;
    // At least once a second while encoders run, with the share of the batch's work done.
    virtual void waiting(double /*doneFraction*/) {}
    // The batch is about to be suspended, and has been continued.
    virtual void pausing() {}
    virtual void resumed() {}
    // Neither logind nor the desktop portal would keep the computer awake: it may sleep.
    virtual void notKeptAwake() {}
    // The new results in `folder` could not be flushed to disk: a crash may lose them.
    virtual void notSaved(const QString& folder) = 0;
    // About a converted file, after it was told: its command after it failed.
    virtual void warned(const PlannedFile& item, const QString& warning) = 0;
    // The batch is over but for the commands after these files: they are waited for, at
    // most `seconds`.
    virtual void waitingForCommands(const QStringList& /*sources*/, int /*seconds*/) {}
};

// How a batch converts: what the window's settings and veltrano-convert's options say.
struct BatchOptions {
    bool keepDates = true;  // results take their sources' dates
    EncodeQuality quality = EncodeQuality::Standard;
    EncodeProfile profile = EncodeProfile::Standard;
    bool trashSources = false;   // each source goes to the trash once its result checks out
    bool keepAwake = true;       // the computer may not sleep while the batch runs
    bool splitFiles = true;      // a long file may be converted in pieces on idle encoders
    bool numberResults = false;  // a result there already stays: the new one takes a number
    bool keepFolders = false;    // results keep their sources' folders below the output folder
    // The user's command after each result placed (AfterEachCommand's words; none when
    // empty), and where its output goes.
    QStringList afterEach{};
    int afterEachOutput = 2;
};

// One batch, as both programs run it: its files as planned, and the rules that hold
// between them whoever drives the encoders. A later file of a shared result is converted
// only when none before it made the result; a source goes to the trash only when every use
// of it is done and its result checks out; the batch's progress weighs each file's playing
// time; the computer stays awake while it runs; its new results are flushed to disk at
// its end. The front end starts the encoders (ConversionPool) in its own order, tells the
// batch of each file's start and end, and shows what the observer hears.
class Batch {
public:
    explicit Batch(const BatchOptions& options);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // What the batch's files share: the staged encoder, the probe, the sources no result may
    // replace. Set up before begin().
    ConversionBatch& files() { return files_; }
    const BatchOptions& options() const { return options_; }
    BatchObserver& observer() { return *observer_; }

    // The batch's files, as planned, from the first; the batch runs from now on, and
    // `observer` hears of it.
    void begin(const QList<PlannedFile>& items, BatchObserver& observer);
    // File `index`, not started yet, is planned anew.
    void replan(qsizetype index, const PlannedFile& item);
    const QList<PlannedFile>& items() const { return items_; }
    // What file `index`'s header says of its work, read once (ExpectedWork).
    const SourceWork& expectedWork(qsizetype index);

    // Whether what becomes of file `index` can be told now: not while another file of its
    // result is under way.
    bool canDecide(qsizetype index) const;
    // What becomes of file `index` without the encoder: kept from before, failed for a
    // conflict, or left to the file that made (or, started ahead, makes) its result; none
    // when it is to be converted. When there is one, the file is done: report() it.
    std::optional<BatchOutcome> outcomeWithoutEncoding(qsizetype index);
    // File `index`'s encoder has started (again, after it ended for want of room: it stays
    // under way until it ends).
    void started(qsizetype index);
    // File `index` is done: its conversion ended so, or it needed none (`outcome`). Its
    // source goes to the trash when due (one that stays says why); the observer is told,
    // and this answers what it was told.
    BatchOutcome ended(qsizetype index, const ConversionOutcome& conversion);
    BatchOutcome report(qsizetype index, BatchOutcome outcome);
    bool anyFailed() const { return anyFailed_; }

    // How far file `index`'s encoder has come, in seconds; and of the whole batch, 0 to 1.
    void setPosition(qsizetype index, double seconds);
    double doneFraction();

    // Learns which commands after a result have ended (a failed one is a warning for its
    // file). Called while the batch runs, as often as its encoders are looked at.
    void tend();
    // Once no file is left under way: waits for the commands after the results that still
    // run, telling the observer which, at most CommandsWaitSeconds (then they are ended) or
    // until `stopAsked`; `wait` waits a moment.
    static constexpr int CommandsWaitSeconds = 60;
    void waitForCommands(const std::function<bool()>& stopAsked,
                         const std::function<void(int milliseconds)>& wait);
    // A stop: the commands after the results are ended with the batch.
    void endCommands();

    // How work that blocks is waited for: a window handles its events meanwhile.
    using BlockingWait = std::function<void(const std::function<void()>& work)>;
    void setBlockingWait(BlockingWait wait) { blockingWait_ = std::move(wait); }
    // The batch is over: its new results are flushed to disk (the observer hears of each
    // folder that could not be) and the computer may sleep again.
    void finish();

private:
    struct SharedResults;
    BatchProgress& progress();

    BatchOptions options_;
    BatchObserver* observer_ = nullptr;
    ConversionBatch files_;
    QList<PlannedFile> items_;
    std::vector<std::optional<SourceWork>> work_;
    std::unique_ptr<SharedResults> shared_;
    std::unique_ptr<BatchProgress> progress_;
    std::unique_ptr<SourceTrash> trash_;
    std::unique_ptr<SleepInhibitor> awake_;
    std::unique_ptr<AfterEachCommand> afterEach_;
    BlockingWait blockingWait_;
    bool anyFailed_ = false;
};
