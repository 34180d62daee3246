#include "BatchRun.h"

#include "engine/convert/BatchProgress.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/ExpectedWork.h"
#include "engine/convert/FileConversion.h"
#include "engine/system/ProcessLauncher.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

namespace {
constexpr int WaitingTickMilliseconds = 1000;
constexpr int StepMilliseconds = 50;  // for processes without an end descriptor
}  // namespace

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

std::optional<BatchOutcome> OutcomeWithoutEncoding(const BatchItem& item,
                                                   const ConversionBatch& batch) {
    using Kind = BatchOutcome::Kind;
    switch (item.plan) {
        case BatchItem::Plan::SkipExisting:
            return BatchOutcome{Kind::Skipped, QStringLiteral("its result is there"), {}, {}};
        case BatchItem::Plan::SameResult:
            return SameResultOutcome(item.earlierSource);
        case BatchItem::Plan::Unnameable:
            return BatchOutcome{Kind::Failed,
                                QStringLiteral("its name is not valid in the system's encoding "
                                               "(UTF-8); rename it"),
                                {},
                                {}};
        case BatchItem::Plan::Convert:
            break;
    }
    if (batch.wouldReplaceSource(item.output))
        return BatchOutcome{
            Kind::Failed, DescribeFailure(EncodeFailure::WouldReplaceSource, 0), {}, {}};
    return std::nullopt;
}

struct BatchRun::Running {
    qsizetype index;
    std::unique_ptr<FileConversion> conversion;  // kept until its runner has ended
    std::unique_ptr<RunningProcess> process;
    bool startedBesideOthers;
};

// The sources that share one result: the first converts; a later one only once every one
// before it has ended and none gave the result.
struct BatchRun::SharedResults {
    explicit SharedResults(const QList<BatchItem>& items)
        : items_(items), running_(size_t(items.size()), 0), madeBy_(size_t(items.size()), -1) {}

    qsizetype firstOf(qsizetype index) const {
        const BatchItem& item = items_[index];
        return item.plan == BatchItem::Plan::SameResult ? item.earlierItem : index;
    }
    // Whether an item of its result still runs, so that it cannot be decided yet.
    bool isOpen(qsizetype index) const { return running_[size_t(firstOf(index))] > 0; }
    // The item that made its result, or -1.
    qsizetype madeBy(qsizetype index) const { return madeBy_[size_t(firstOf(index))]; }
    void started(qsizetype index) { ++running_[size_t(firstOf(index))]; }
    void ended(qsizetype index, bool converted) {
        const size_t first = size_t(firstOf(index));
        --running_[first];
        if (converted && madeBy_[first] < 0) madeBy_[first] = index;
    }

private:
    const QList<BatchItem>& items_;
    std::vector<int> running_;
    std::vector<qsizetype> madeBy_;
};

BatchRun::BatchRun(ProcessLauncher& launcher, ConversionBatch& batch, int jobs,
                   BatchObserver& observer)
    : launcher_(launcher), batch_(batch), jobs_(std::max(1, jobs)), observer_(observer) {}

std::vector<qsizetype> BatchRun::StartOrder(const QList<BatchItem>& items,
                                            const std::vector<SourceWork>& works, int jobs) {
    std::vector<qsizetype> order(size_t(items.size()));
    std::iota(order.begin(), order.end(), 0);
    if (jobs == 1) return order;  // one at a time takes as long in any order
    // Longest first, so that no long file runs alone at the end while the other CPUs idle.
    // Those sharing a result go last, so the first of a result always starts before them.
    std::vector<double> rank(order.size(), -1.0);  // unknown
    for (qsizetype index = 0; index < items.size(); ++index) {
        const BatchItem& item = items[index];
        if (item.plan == BatchItem::Plan::SameResult)
            rank[size_t(index)] = -2.0;
        else if (item.plan == BatchItem::Plan::Convert)
            rank[size_t(index)] = std::max(-1.0, works[size_t(index)].work);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return rank[size_t(a)] > rank[size_t(b)]; });
    return order;
}

BatchRun::End BatchRun::run(const QList<BatchItem>& items, int stopSignals) {
    anyFailed_ = false;
    SharedResults shared(items);
    std::vector<Running> running;
    std::deque<qsizetype> waiting;  // items whose result another item may still make
    // What each file is for the encoder: the order they start in, and the time left.
    std::vector<SourceWork> works(size_t(items.size()));
    std::vector<double> seconds(works.size(), 0);  // nothing to encode
    for (qsizetype index = 0; index < items.size(); ++index)
        if (items[index].plan == BatchItem::Plan::Convert) {
            works[size_t(index)] = ExpectedWork(items[index].source);
            seconds[size_t(index)] = works[size_t(index)].seconds;
        }
    BatchProgress progress(seconds);
    const std::vector<qsizetype> order = StartOrder(items, works, jobs_);
    size_t next = 0;
    bool stopping = false;
    std::deque<qsizetype> waitingForSlot;  // the system was short of resources for them
    // The next item to go: one the system had no room for, one that waited for its result
    // as soon as that may be decided, else the next in order.
    auto takeNext = [&]() -> std::optional<qsizetype> {
        if (!waitingForSlot.empty()) {
            const qsizetype index = waitingForSlot.front();
            waitingForSlot.pop_front();
            return index;
        }
        const auto decided = std::find_if(waiting.begin(), waiting.end(),
                                          [&](qsizetype index) { return !shared.isOpen(index); });
        if (decided != waiting.end()) {
            const qsizetype index = *decided;
            waiting.erase(decided);
            return index;
        }
        if (next < order.size()) return order[next++];
        return std::nullopt;
    };
    for (;;) {
        while (!stopping && running.size() < size_t(jobs_)) {
            const std::optional<qsizetype> index = takeNext();
            if (!index) break;
            const BatchItem& item = items[*index];
            if (item.plan == BatchItem::Plan::SameResult) {
                if (shared.isOpen(*index)) {
                    waiting.push_back(*index);
                    continue;
                }
                if (const qsizetype madeBy = shared.madeBy(*index); madeBy >= 0) {
                    report(item, SameResultOutcome(items[madeBy].source));
                    continue;
                }
            }
            // One that waited for the first of its result to end is now converted as any other.
            BatchItem asPlanned = item;
            asPlanned.plan = BatchItem::Plan::Convert;
            if (const auto outcome = OutcomeWithoutEncoding(
                    item.plan == BatchItem::Plan::SameResult ? asPlanned : item, batch_)) {
                report(item, *outcome);
                continue;
            }
            const Start started = start(*index, items, running);
            if (started == Start::Running) shared.started(*index);
            if (started == Start::Later) {  // the system had nothing to spare: after an end
                waitingForSlot.push_front(*index);
                break;
            }
        }
        if (running.empty()) break;

        const SignalRequest request = waitForAnEnd(running, stopSignals);
        if (request == SignalRequest::Pause) pause(running);
        if (request == SignalRequest::Stop && !stopping) {
            stopping = true;
            for (Running& each : running) each.process->stop();
        }
        for (auto each = running.begin(); each != running.end();) {
            if (each->process->waitForEnd(0)) {
                const std::unique_ptr<FileConversion> conversion = std::move(each->conversion);
                conversion->ended(each->process->exitCode(), each->process->outputTail(),
                                  stopping);  // its descriptors go now
                const qsizetype index = each->index;
                const bool besideOthers = each->startedBesideOthers;
                each = running.erase(each);
                shared.ended(index, conversion->outcome().converted());
                // Refused for want of room while others ran: once they end, there is room.
                if (conversion->wasShortOfResources() && (besideOthers || !running.empty())) {
                    waitingForSlot.push_back(index);
                } else {
                    progress.setDone(size_t(index));
                    report(items[index], BatchOutcome::of(conversion->outcome()));
                }
            } else {
                ++each;
            }
        }
        for (const Running& each : running)
            progress.setPosition(size_t(each.index), each.conversion->encodedSeconds());
        observer_.waiting(progress.fraction());
    }
    for (const QString& folder : batch_.flush()) {
        anyFailed_ = true;
        observer_.notSaved(folder);
    }
    if (stopping) return End::Interrupted;
    return anyFailed_ ? End::SomeFailed : End::AllConverted;
}

SignalRequest BatchRun::waitForAnEnd(const std::vector<Running>& running, int stopSignals) {
    std::vector<pollfd> waits;
    bool stepping = false;
    for (const Running& each : running) {
        const int fd = each.process->endDescriptor();
        if (fd >= 0)
            waits.push_back({fd, POLLIN, 0});
        else
            stepping = true;
    }
    if (stopSignals >= 0) waits.push_back({stopSignals, POLLIN, 0});
    // A failed poll (interrupted, short of memory) only makes this one pass shorter.
    ::poll(waits.data(), waits.size(), stepping ? StepMilliseconds : WaitingTickMilliseconds);
    if (stopSignals < 0 || !(waits.back().revents & POLLIN)) return SignalRequest::None;
    return ReadStopSignal(stopSignals);
}

void BatchRun::pause(const std::vector<Running>& running) {
    // The encoders run in sessions of their own, out of the terminal's reach: they are
    // suspended by hand, and only then this program, so nothing runs on behind the shell.
    for (const Running& each : running) each.process->pause();
    observer_.pausing();
    SuspendThisProgram();
    for (const Running& each : running) each.process->resume();
    observer_.resumed();
}

BatchRun::Start BatchRun::start(qsizetype index, const QList<BatchItem>& items,
                                std::vector<Running>& running) {
    const BatchItem& item = items[index];
    auto conversion = std::make_unique<FileConversion>(batch_, item.source, item.output);
    std::unique_ptr<RunningProcess> process;
    if (conversion->isReady()) process = conversion->start(launcher_);
    if (!process) {
        if (conversion->wasShortOfResources() && !running.empty()) return Start::Later;
        report(item, BatchOutcome::of(conversion->outcome()));
        return Start::Reported;
    }
    observer_.started(item);
    running.push_back({index, std::move(conversion), std::move(process), !running.empty()});
    return Start::Running;
}

void BatchRun::report(const BatchItem& item, const BatchOutcome& outcome) {
    if (outcome.kind == BatchOutcome::Kind::Failed) anyFailed_ = true;
    observer_.ended(item, outcome);
}
