/*
 * Runs one batch by rules that hold whoever drives the encoders, keeping the state that its files
 * share. begin() takes the plan and must come first, as nearly everything after it uses the
 * observer and the per-file tables set up there. For each file the front end asks canDecide() and
 * then outcomeWithoutEncoding(): an answer goes straight to report(), none means started() and
 * later ended(), which itself goes through report(). A file's index in the plan is its key
 * throughout, down to the id its command runs under. waitForCommands() and finish() close the
 * batch.
 */
#include "Batch.h"

#include "BatchProgress.h"
#include "FileConversion.h"
#include "SourceTrash.h"
#include "engine/desktop/SleepInhibitor.h"
#include "engine/helpers/AfterEachCommand.h"

#include <QElapsedTimer>

// Copies only what fits the kind: warnings and the placed path for a converted file, the encoder's
// last lines for a failed one. sourceStays is left empty here, since report() fills it once the
// trash has been tried.
BatchOutcome BatchOutcome::of(const ConversionOutcome& conversion) {
    const EncodeFailure failure = conversion.failure;
    switch (failure) {
        case EncodeFailure::None:
            return {.kind = Kind::Converted,
                    .failure = failure,
                    .warnings = conversion.warnings,
                    .placedAs = conversion.placedAs};
        case EncodeFailure::Stopped:
            return {.kind = Kind::Stopped, .failure = failure, .reason = conversion.reason};
        case EncodeFailure::Skipped:
            return {.kind = Kind::Skipped, .failure = failure, .reason = conversion.reason};
        // Every failure value not named above counts as Failed, and so would a value newly added
        // to the enum.
        default:
            return {.kind = Kind::Failed,
                    .failure = failure,
                    .reason = conversion.reason,
                    .outputLines = conversion.outputLines};
    }
}

namespace {
// A file not converted because `madeBy` gives its result.
BatchOutcome SameResultOutcome(const QString& madeBy) {
    // The kind is Failed though `failure` stays None, as no conversion ran. report() therefore
    // counts such a file in anyFailed().
    return {.kind = BatchOutcome::Kind::Failed,
            .reason = QStringLiteral("skipped: its result is that of %1").arg(madeBy)};
}
}  // namespace

std::optional<BatchOutcome> OutcomeWithoutEncoding(const PlannedFile& item) {
    using Kind = BatchOutcome::Kind;
    using Fate = PlannedFile::Fate;
    switch (item.fate) {
        case Fate::KeptFromBefore:
            return BatchOutcome{.kind = Kind::Skipped,
                                .reason = QStringLiteral("its result is there")};
        // The plan knows only the first file with this result. Batch::outcomeWithoutEncoding()
        // deals with SameResult itself, because by then another file may have made it.
        case Fate::SameResult:
            return SameResultOutcome(item.otherSource);
        case Fate::WouldReplaceSource:
            return BatchOutcome{.kind = Kind::Failed,
                                .failure = EncodeFailure::WouldReplaceSource,
                                .reason = DescribeFailure(EncodeFailure::WouldReplaceSource, 0)};
        case Fate::Unnameable:
            return BatchOutcome{.kind = Kind::Failed,
                                .reason = QStringLiteral("its name is not valid in the system's "
                                                         "encoding (UTF-8); rename it")};
        case Fate::Placeless:
            return BatchOutcome{.kind = Kind::Failed, .reason = item.reason};
        case Fate::Convert:
            break;
    }
    return std::nullopt;
}

// The files that share one result: the first converts; a later one only once every one
// under way has ended and none gave the result.
struct Batch::SharedResults {
    // `items` is held by reference, so a file planned anew is seen here at once; the list must
    // outlive this object and keep its size.
    explicit SharedResults(const QList<PlannedFile>& items)
        : items_(items),
          running_(size_t(items.size()), 0),
          madeBy_(size_t(items.size()), -1),
          underWay_(size_t(items.size()), false) {}

    // Counts and makers are kept in the slot of the result's first file. If files 1 and 2 both
    // have `other` 0, all three use slot 0, while underWay_ stays per file.
    qsizetype firstOf(qsizetype index) const {
        const PlannedFile& item = items_[index];
        return item.fate == PlannedFile::Fate::SameResult ? item.other : index;
    }
    bool isOpen(qsizetype index) const { return running_[size_t(firstOf(index))] > 0; }
    qsizetype madeBy(qsizetype index) const { return madeBy_[size_t(firstOf(index))]; }
    void started(qsizetype index) {
        // Counted only on the first call: a file started again without having ended would
        // otherwise add 2 and take off 1, and its result would stay open for good.
        if (!underWay_[size_t(index)]) ++running_[size_t(firstOf(index))];
        underWay_[size_t(index)] = true;
    }
    // Its result is there from before and is kept, or it made it now.
    void made(qsizetype index) {
        // The first maker stays on record, whichever file reports the result after it.
        if (madeBy_[size_t(firstOf(index))] < 0) madeBy_[size_t(firstOf(index))] = index;
    }
    void ended(qsizetype index) {
        if (underWay_[size_t(index)]) --running_[size_t(firstOf(index))];
        underWay_[size_t(index)] = false;
    }

private:
    const QList<PlannedFile>& items_;
    std::vector<int> running_;
    std::vector<qsizetype> madeBy_;
    std::vector<bool> underWay_;
};

Batch::Batch(const BatchOptions& options) : options_(options) {
    files_.setKeepDates(options.keepDates);
    files_.setQuality(options.quality);
    files_.setProfile(options.profile);
    files_.setSplitFiles(options.splitFiles);
    files_.setNumberResults(options.numberResults);
    files_.setKeepFolders(options.keepFolders);
    if (!options.afterEach.isEmpty())
        afterEach_ = std::make_unique<AfterEachCommand>(options.afterEach, options.afterEachOutput);
}

// Defined here because the unique_ptr members need complete types to delete, and the header only
// declares them.
Batch::~Batch() = default;

void Batch::tend() {
    // Without a command in the options afterEach_ is null, and all the command handling does
    // nothing.
    if (!afterEach_) return;
    for (const AfterEachCommand::Ended& ended : afterEach_->takeEnded())
        if (!ended.warning.isEmpty()) observer_->warned(items_[ended.id], ended.warning);
}

void Batch::waitForCommands(const std::function<bool()>& stopAsked,
                            const std::function<void(int)>& wait) {
    constexpr int StepMilliseconds = 100, QuietMilliseconds = 1000;
    if (!afterEach_) return;
    // Most end at once: only those that run on are named.
    QElapsedTimer waited;
    waited.start();
    // The tend() before the first test collects commands that have already ended, so a batch with
    // none left running does not wait at all.
    for (tend();
         !afterEach_->running().empty() && !stopAsked() && waited.elapsed() < QuietMilliseconds;
         tend())
        wait(StepMilliseconds);
    if (afterEach_->running().empty() || stopAsked()) {
        endCommands();
        return;
    }
    QStringList sources;
    for (const qsizetype id : afterEach_->running()) sources << items_[id].source;
    observer_->waitingForCommands(sources, CommandsWaitSeconds);
    // The same timer runs on, so the limit of 60 seconds includes the quiet first one: about 59
    // remain once the files are named.
    while (!afterEach_->running().empty() && !stopAsked() &&
           waited.elapsed() < CommandsWaitSeconds * 1000) {
        wait(StepMilliseconds);
        tend();
    }
    endCommands();
}

void Batch::endCommands() {
    if (!afterEach_) return;
    // Ending comes before tend(), so that warnings from commands ended here can still reach the
    // observer.
    afterEach_->endAll();
    tend();
}

void Batch::begin(const QList<PlannedFile>& items, BatchObserver& observer) {
    observer_ = &observer;
    items_ = items;
    work_.assign(size_t(items_.size()), std::nullopt);
    // Made after items_ is filled, since its tables take their size from the list.
    shared_ = std::make_unique<SharedResults>(items_);
    // Drops the weights of an earlier batch; progress() makes new ones when first asked.
    progress_.reset();
    if (options_.trashSources) {
        QStringList sources;
        // Lists the source of every planned file, repeats included, because a source may go only
        // after its last use.
        for (const PlannedFile& item : std::as_const(items_)) sources << item.source;
        trash_ = std::make_unique<SourceTrash>(files_, sources);
    }
    // A batch of hours runs unattended: the computer must not fall asleep under it.
    if (options_.keepAwake) {
        awake_ = std::make_unique<SleepInhibitor>(SleepInhibitor::ReasonFor(items_.size()));
        // Failing to keep the computer awake does not stop the batch; the observer is only told.
        if (!awake_->isHeld()) observer_->notKeptAwake();
    }
}

BatchProgress& Batch::progress() {
    // Each file weighs its playing time; one not encoded weighs nothing. Made once the
    // front end has read the headers, at its own pace, for the order the files start in.
    if (!progress_) {
        std::vector<double> seconds(size_t(items_.size()), 0);
        for (qsizetype index = 0; index < items_.size(); ++index)
            if (items_[index].fate == PlannedFile::Fate::Convert)
                seconds[size_t(index)] = expectedWork(index).seconds;
        progress_ = std::make_unique<BatchProgress>(seconds);
    }
    return *progress_;
}

// Only the plan's entry changes. Work already read for this index and progress weights already
// made stay as they are.
void Batch::replan(qsizetype index, const PlannedFile& item) {
    items_[index] = item;
}

// Reads the header on the first call for an index and answers from work_ afterwards. The reference
// holds until begin() fills work_ anew.
const SourceWork& Batch::expectedWork(qsizetype index) {
    std::optional<SourceWork>& work = work_[size_t(index)];
    if (!work) work = ExpectedWork(items_[index].source);
    return *work;
}

// Only a SameResult file ever has to wait. With file 0 encoding and file 1 sharing its result,
// file 1 is undecided until 0 ends: then it is left out if 0 made the result, and converted if
// not.
bool Batch::canDecide(qsizetype index) const {
    return items_[index].fate != PlannedFile::Fate::SameResult || !shared_->isOpen(index);
}

std::optional<BatchOutcome> Batch::outcomeWithoutEncoding(qsizetype index) {
    const PlannedFile& item = items_[index];
    // Recorded as made before answering, so that later files with this result are not converted
    // over the one kept.
    if (item.fate == PlannedFile::Fate::KeptFromBefore) shared_->made(index);
    if (item.fate != PlannedFile::Fate::SameResult) return OutcomeWithoutEncoding(item);
    // Names the file that really made the result. If 0 failed and 1 converted, file 2 is told of
    // 1, not of 0 as in its plan.
    if (const qsizetype madeBy = shared_->madeBy(index); madeBy >= 0)
        return SameResultOutcome(items_[madeBy].source);
    // A later file that started ahead of this one's turn makes it.
    if (item.other > index) return SameResultOutcome(item.otherSource);
    return std::nullopt;  // none before it made the result: it is converted as any other
}

void Batch::started(qsizetype index) {
    shared_->started(index);
    observer_->started(items_[index]);
}

BatchOutcome Batch::ended(qsizetype index, const ConversionOutcome& conversion) {
    // Closes the file's run before the maker is recorded. After a failure no maker is set, which
    // lets the next file sharing the result convert.
    shared_->ended(index);
    if (conversion.converted()) shared_->made(index);
    progress().setDone(size_t(index));
    return report(index, BatchOutcome::of(conversion));
}

// Takes the outcome by value and completes it: the trash may add sourceStays and the command a
// warning, both before the observer hears of it. Skipped and Stopped do not set anyFailed_.
BatchOutcome Batch::report(qsizetype index, BatchOutcome outcome) {
    const PlannedFile& item = items_[index];
    if (outcome.kind == BatchOutcome::Kind::Failed) anyFailed_ = true;
    if (trash_) {
        // The same source listed again is not converted again: that use neither keeps the
        // source nor sends it.
        using Kind = BatchOutcome::Kind;
        using Use = SourceTrash::Use;
        const bool listedAgain =
            item.fate == PlannedFile::Fate::SameResult && item.otherSource == item.source;
        const Use use = outcome.kind == Kind::Converted               ? Use::Converted
                        : listedAgain && outcome.kind == Kind::Failed ? Use::Neutral
                                                                      : Use::NotTrashed;
        outcome.sourceStays = trash_->done(
            item.source, use, outcome.placedAs.isEmpty() ? item.output : outcome.placedAs);
    }
    // The user's command once the result is placed and checked, and the source trashed.
    QString notStarted;
    // The index is passed as the command's id, by which tend() finds the file again. A command
    // that cannot start is only a warning: the file still counts as converted.
    if (afterEach_ && outcome.kind == BatchOutcome::Kind::Converted &&
        !afterEach_->start(index, item.source,
                           outcome.placedAs.isEmpty() ? item.output : outcome.placedAs, notStarted))
        outcome.warnings << notStarted;
    observer_->ended(item, outcome);
    return outcome;
}

void Batch::setPosition(qsizetype index, double seconds) {
    progress().setPosition(size_t(index), seconds);
}

// The first call may read the header of every file to be converted, through progress().
double Batch::doneFraction() {
    return progress().fraction();
}

void Batch::finish() {
    QStringList unflushed;
    // Writes to a local by reference, so a blocking wait must not return before the work is done.
    const auto flush = [&] { unflushed = files_.flush(); };
    if (blockingWait_)
        blockingWait_(flush);
    else
        flush();
    for (const QString& folder : std::as_const(unflushed)) {
        // An unflushed folder counts as a failure, so anyFailed() is final only after finish().
        anyFailed_ = true;
        observer_->notSaved(folder);
    }
    trash_.reset();
    // Let go last, so that the computer is still kept awake during the flush.
    awake_.reset();
}
