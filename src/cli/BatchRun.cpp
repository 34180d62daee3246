#include "BatchRun.h"

#include "engine/convert/ConversionBatch.h"
#include "engine/convert/FileConversion.h"
#include "engine/system/ProcessLauncher.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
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

std::optional<BatchOutcome> OutcomeWithoutEncoding(const BatchItem& item,
                                                   const ConversionBatch& batch) {
    using Kind = BatchOutcome::Kind;
    switch (item.plan) {
        case BatchItem::Plan::SkipExisting:
            return BatchOutcome{Kind::Skipped, QStringLiteral("its result is there"), {}, {}};
        case BatchItem::Plan::SameResult:
            return BatchOutcome{
                Kind::Failed,
                QStringLiteral("skipped: its result is that of %1").arg(item.earlierSource),
                {},
                {}};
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
    const BatchItem* item;
    std::unique_ptr<FileConversion> conversion;  // kept until its runner has ended
    std::unique_ptr<RunningProcess> process;
};

BatchRun::BatchRun(ProcessLauncher& launcher, ConversionBatch& batch, int jobs,
                   BatchObserver& observer)
    : launcher_(launcher), batch_(batch), jobs_(std::max(1, jobs)), observer_(observer) {}

BatchRun::End BatchRun::run(const QList<BatchItem>& items, int stopSignal) {
    anyFailed_ = false;

    std::vector<Running> running;
    qsizetype next = 0;
    bool stopping = false;
    for (;;) {
        while (!stopping && running.size() < size_t(jobs_) && next < items.size())
            start(items[next++], running);
        if (running.empty()) break;

        if (waitForAnEnd(running, stopSignal) && !stopping) {
            stopping = true;
            for (Running& each : running) each.process->stop();
        }
        for (auto each = running.begin(); each != running.end();) {
            if (each->process->waitForEnd(0)) {
                FileConversion& conversion = *each->conversion;
                conversion.ended(each->process->exitCode(), each->process->outputTail(), stopping);
                report(*each->item, BatchOutcome::of(conversion.outcome()));
                each = running.erase(each);  // its descriptors go now
            } else {
                ++each;
            }
        }
        observer_.waiting();
    }
    for (const QString& folder : batch_.flush()) {
        anyFailed_ = true;
        observer_.notSaved(folder);
    }
    if (stopping) return End::Interrupted;
    return anyFailed_ ? End::SomeFailed : End::AllConverted;
}

bool BatchRun::waitForAnEnd(const std::vector<Running>& running, int stopSignal) {
    std::vector<pollfd> waits;
    bool stepping = false;
    for (const Running& each : running) {
        const int fd = each.process->endDescriptor();
        if (fd >= 0)
            waits.push_back({fd, POLLIN, 0});
        else
            stepping = true;
    }
    if (stopSignal >= 0) waits.push_back({stopSignal, POLLIN, 0});
    // A failed poll (interrupted, short of memory) only makes this one pass shorter.
    ::poll(waits.data(), waits.size(), stepping ? StepMilliseconds : WaitingTickMilliseconds);
    if (stopSignal < 0 || !(waits.back().revents & POLLIN)) return false;
    signalfd_siginfo taken;
    [[maybe_unused]] const ssize_t got = ::read(stopSignal, &taken, sizeof taken);
    return true;
}

void BatchRun::start(const BatchItem& item, std::vector<Running>& running) {
    if (const std::optional<BatchOutcome> outcome = OutcomeWithoutEncoding(item, batch_)) {
        report(item, *outcome);
        return;
    }
    auto conversion = std::make_unique<FileConversion>(batch_, item.source, item.output);
    std::unique_ptr<RunningProcess> process;
    if (conversion->isReady()) process = conversion->start(launcher_);
    if (!process) {
        report(item, BatchOutcome::of(conversion->outcome()));
        return;
    }
    observer_.started(item);
    running.push_back({&item, std::move(conversion), std::move(process)});
}

void BatchRun::report(const BatchItem& item, const BatchOutcome& outcome) {
    if (outcome.kind == BatchOutcome::Kind::Failed) anyFailed_ = true;
    observer_.ended(item, outcome);
}
