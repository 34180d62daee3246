#include "BatchRun.h"

#include "engine/convert/BatchProgress.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/ConversionPool.h"
#include "engine/convert/ExpectedWork.h"
#include "engine/convert/FileConversion.h"
#include "engine/convert/SourceTrash.h"
#include "engine/system/DescriptorWait.h"

#include <algorithm>
#include <vector>

namespace {
constexpr int WaitingTickMilliseconds = 1000;
}

BatchOutcome BatchOutcome::of(const ConversionOutcome& conversion) {
    switch (conversion.failure) {
        case EncodeFailure::None:
            return {Kind::Converted, {}, {}, conversion.warnings};
        case EncodeFailure::Stopped:
            return {Kind::Stopped, conversion.reason, {}, {}};
        default:
            return {Kind::Failed, conversion.reason, conversion.outputLines, {}};
    }
}

BatchOutcome SameResultOutcome(const QString& madeBy) {
    return {BatchOutcome::Kind::Failed,
            QStringLiteral("skipped: its result is that of %1").arg(madeBy),
            {},
            {}};
}

std::optional<BatchOutcome> OutcomeWithoutEncoding(const PlannedFile& item) {
    using Kind = BatchOutcome::Kind;
    using Fate = PlannedFile::Fate;
    switch (item.fate) {
        case Fate::KeptFromBefore:
            return BatchOutcome{Kind::Skipped, QStringLiteral("its result is there"), {}, {}};
        case Fate::SameResult:
            return SameResultOutcome(item.otherSource);
        case Fate::WouldReplaceSource:
            return BatchOutcome{
                Kind::Failed, DescribeFailure(EncodeFailure::WouldReplaceSource, 0), {}, {}};
        case Fate::Unnameable:
            return BatchOutcome{Kind::Failed,
                                QStringLiteral("its name is not valid in the system's encoding "
                                               "(UTF-8); rename it"),
                                {},
                                {}};
        case Fate::Convert:
            break;
    }
    return std::nullopt;
}

// The sources that share one result: the first converts; a later one only once every one
// before it has ended and none gave the result.
struct BatchRun::SharedResults {
    explicit SharedResults(const QList<PlannedFile>& items)
        : items_(items), running_(size_t(items.size()), 0), madeBy_(size_t(items.size()), -1) {}

    qsizetype firstOf(qsizetype index) const {
        const PlannedFile& item = items_[index];
        return item.fate == PlannedFile::Fate::SameResult ? item.other : index;
    }
    // Whether an item of its result still runs, so that it cannot be decided yet.
    bool isOpen(qsizetype index) const { return running_[size_t(firstOf(index))] > 0; }
    // The item that made its result, or -1.
    qsizetype madeBy(qsizetype index) const { return madeBy_[size_t(firstOf(index))]; }
    void started(qsizetype index) { ++running_[size_t(firstOf(index))]; }
    // Its result is there from before and is kept, as though it had made it.
    void kept(qsizetype index) {
        if (madeBy_[size_t(firstOf(index))] < 0) madeBy_[size_t(firstOf(index))] = index;
    }
    void ended(qsizetype index, bool converted) {
        const size_t first = size_t(firstOf(index));
        --running_[first];
        if (converted && madeBy_[first] < 0) madeBy_[first] = index;
    }

private:
    const QList<PlannedFile>& items_;
    std::vector<int> running_;
    std::vector<qsizetype> madeBy_;
};

BatchRun::BatchRun(ProcessLauncher& launcher, ConversionBatch& batch, int jobs,
                   BatchObserver& observer)
    : launcher_(launcher), batch_(batch), jobs_(std::max(1, jobs)), observer_(observer) {}

BatchRun::~BatchRun() = default;

BatchRun::End BatchRun::run(const QList<PlannedFile>& items, int stopSignals) {
    anyFailed_ = false;
    ConversionPool pool(batch_, launcher_, jobs_);
    SharedResults shared(items);
    // What each file is for the encoder: the order they start in, and its weight in the
    // time left. Those sharing a result go last, so the first of a result always starts
    // before them; those not encoded keep their place among the files of unknown length.
    std::vector<double> seconds(size_t(items.size()), 0);  // nothing to encode
    for (qsizetype index = 0; index < items.size(); ++index) {
        const PlannedFile& item = items[index];
        SourceWork work;
        if (item.fate == PlannedFile::Fate::Convert) {
            work = ExpectedWork(item.source);
            seconds[size_t(index)] = work.seconds;
        }
        const double rank =
            item.fate == PlannedFile::Fate::SameResult ? -2.0 : std::max(-1.0, work.work);
        pool.add(index, item.source, item.output, rank);
    }
    BatchProgress progress(seconds);
    if (trashSources_) {
        QStringList sources;
        for (const PlannedFile& item : items) sources << item.source;
        trash_ = std::make_unique<SourceTrash>(batch_, sources);
    }
    // The user's signals, taken as they come: a stop also ends the probe of a source being
    // prepared at once; a pause waits for the loop.
    SignalRequest asked = SignalRequest::None;
    auto takeSignal = [&] {
        if (stopSignals < 0 || !WaitForReadable({stopSignals}, 0).front()) return;
        const SignalRequest request = ReadStopSignal(stopSignals);
        if (request != SignalRequest::None && asked != SignalRequest::Stop) asked = request;
    };
    batch_.setStopAsked([&] {
        takeSignal();
        return asked == SignalRequest::Stop;
    });
    for (;;) {
        startWhileFree(pool, items, shared);
        if (asked == SignalRequest::Stop && !pool.stopped()) pool.stop();
        if (pool.running() == 0) break;

        if (pool.waitForAnEnd(WaitingTickMilliseconds, stopSignals)) takeSignal();
        if (asked == SignalRequest::Pause) {
            asked = SignalRequest::None;
            pause(pool);
        }
        if (asked == SignalRequest::Stop && !pool.stopped()) pool.stop();
        pool.settleEnded([&](qsizetype index, bool outcomeIn) {
            const ConversionOutcome* outcome =
                outcomeIn ? &pool.conversion(index).outcome() : nullptr;
            shared.ended(index, outcome && outcome->converted());
            if (!outcome) return;  // queued again, to start once there is room
            progress.setDone(size_t(index));
            report(items[index], BatchOutcome::of(*outcome));
            pool.forget(index);
        });
        pool.forEachRunning([&](qsizetype index, double encodedSeconds) {
            progress.setPosition(size_t(index), encodedSeconds);
        });
        observer_.waiting(progress.fraction());
    }
    batch_.setStopAsked({});
    for (const QString& folder : batch_.flush()) {
        anyFailed_ = true;
        observer_.notSaved(folder);
    }
    trash_.reset();
    if (pool.stopped()) return End::Interrupted;
    return anyFailed_ ? End::SomeFailed : End::AllConverted;
}

void BatchRun::startWhileFree(ConversionPool& pool, const QList<PlannedFile>& items,
                              SharedResults& shared) {
    using Fate = PlannedFile::Fate;
    while (pool.hasRoom()) {
        // A later source of a result waits while an earlier one may still make it.
        const std::optional<qsizetype> next = pool.takeNext([&](qsizetype index) {
            return items[index].fate != Fate::SameResult || !shared.isOpen(index);
        });
        if (!next) return;
        const qsizetype index = *next;
        const PlannedFile& item = items[index];
        std::optional<BatchOutcome> notEncoded;
        if (item.fate == Fate::KeptFromBefore) shared.kept(index);
        if (item.fate != Fate::SameResult)
            notEncoded = OutcomeWithoutEncoding(item);
        else if (const qsizetype madeBy = shared.madeBy(index); madeBy >= 0)
            notEncoded = SameResultOutcome(items[madeBy].source);
        // else none before it made the result: it is converted as any other.
        if (notEncoded) {
            report(item, *notEncoded);
            pool.forget(index);
            continue;
        }
        switch (pool.start(index)) {
            case ConversionPool::Start::Running:
                shared.started(index);
                observer_.started(item);
                break;
            case ConversionPool::Start::Ended:  // it never started: its outcome says why
                report(item, BatchOutcome::of(pool.conversion(index).outcome()));
                pool.forget(index);
                break;
            case ConversionPool::Start::Later:  // the system has nothing to spare until an end
                return;
        }
    }
}

void BatchRun::pause(ConversionPool& pool) {
    // The encoders run in sessions of their own, out of the terminal's reach: they are
    // suspended by hand, and only then this program, so nothing runs on behind the shell.
    pool.pause();
    observer_.pausing();
    SuspendThisProgram();
    pool.resume();
    observer_.resumed();
}

void BatchRun::report(const PlannedFile& item, const BatchOutcome& outcome) {
    if (outcome.kind == BatchOutcome::Kind::Failed) anyFailed_ = true;
    if (!trash_) {
        observer_.ended(item, outcome);
        return;
    }
    // The same source listed again is not converted again: that use neither keeps the
    // source nor sends it.
    using Use = SourceTrash::Use;
    const bool listedAgain =
        item.fate == PlannedFile::Fate::SameResult && item.otherSource == item.source;
    const Use use = outcome.kind == BatchOutcome::Kind::Converted               ? Use::Converted
                    : listedAgain && outcome.kind == BatchOutcome::Kind::Failed ? Use::Neutral
                                                                                : Use::NotTrashed;
    BatchOutcome told = outcome;
    if (const QString stayed = trash_->done(item.source, use, item.output); !stayed.isEmpty())
        told.warnings << stayed;
    observer_.ended(item, told);
}
