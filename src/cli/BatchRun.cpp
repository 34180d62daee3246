#include "BatchRun.h"

#include "engine/convert/EncodeJob.h"
#include "engine/convert/ResultWarnings.h"
#include "engine/system/ProcessLauncher.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {
constexpr int OutputLinesShown = 5;
constexpr int WaitingTickMilliseconds = 1000;
constexpr int StepMilliseconds = 50;  // for processes without an end descriptor
}  // namespace

struct BatchRun::Running {
    const BatchItem* item;
    std::unique_ptr<EncodeJob> job;  // kept until its runner has ended
    std::unique_ptr<RunningProcess> process;
};

BatchRun::BatchRun(ProcessLauncher& launcher, const StagedEncoder& encoder, int jobs,
                   BatchObserver& observer)
    : launcher_(launcher), encoder_(encoder), jobs_(std::max(1, jobs)), observer_(observer) {}

BatchRun::End BatchRun::run(const QList<BatchItem>& items, int stopSignal) {
    SourceIdentities sources;  // no result may replace any of them
    for (const BatchItem& item : items) sources.add(item.source);
    anyFailed_ = false;

    std::vector<Running> running;
    qsizetype next = 0;
    bool stopping = false;
    for (;;) {
        while (!stopping && running.size() < size_t(jobs_) && next < items.size())
            start(items[next++], sources, running);
        if (running.empty()) break;

        if (waitForAnEnd(running, stopSignal) && !stopping) {
            stopping = true;
            for (Running& each : running) each.process->stop();
        }
        for (auto each = running.begin(); each != running.end();) {
            if (each->process->waitForEnd(0)) {
                finish(*each, stopping);
                each = running.erase(each);
            } else {
                ++each;
            }
        }
        observer_.waiting();
    }
    for (const QString& folder : placed_.flush()) {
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

void BatchRun::start(const BatchItem& item, const SourceIdentities& sources,
                     std::vector<Running>& running) {
    switch (item.plan) {
        case BatchItem::Plan::SkipExisting:
            report(item, {BatchOutcome::Kind::Skipped, {}, {}, {}});
            return;
        case BatchItem::Plan::SameResult:
            report(item,
                   {BatchOutcome::Kind::Failed,
                    QStringLiteral("skipped: its result is that of %1").arg(item.earlierSource),
                    {},
                    {}});
            return;
        case BatchItem::Plan::Unnameable:
            report(item, {BatchOutcome::Kind::Failed,
                          QStringLiteral("its name is not valid in the system's encoding "
                                         "(UTF-8); rename it"),
                          {},
                          {}});
            return;
        case BatchItem::Plan::Convert:
            break;
    }
    auto job = std::make_unique<EncodeJob>(encoder_, item.source, item.output, sources);
    if (job->preparationFailure() != EncodeFailure::None) {
        report(item, {BatchOutcome::Kind::Failed,
                      DescribeFailure(job->preparationFailure(), 0, job->preparationError()),
                      {},
                      {}});
        return;
    }
    ProcessStart started = launcher_.start(job->request(), 0);
    if (!started.process) {
        report(
            item,
            {BatchOutcome::Kind::Failed, DescribeFailure(EncodeFailure::CannotStart, 0), {}, {}});
        return;
    }
    observer_.started(item);
    running.push_back({&item, std::move(job), std::move(started.process)});
}

void BatchRun::finish(Running& done, bool stopping) {
    const int exitCode = done.process->exitCode();
    const EncodeFailure failure = FailureOfExitCode(exitCode);
    if (failure == EncodeFailure::None) {
        placed_.add(done.item->output, done.item->source);
        report(*done.item, {BatchOutcome::Kind::Converted,
                            {},
                            {},
                            ResultWarnings(done.job->request().source, done.item->output)});
    } else if (stopping && exitCode == 128 + SIGTERM)
        report(*done.item, {BatchOutcome::Kind::Stopped, {}, {}, {}});
    else
        report(*done.item, {BatchOutcome::Kind::Failed,
                            DescribeFailure(failure, exitCode),
                            LastOutputLines(done.process->outputTail(), OutputLinesShown),
                            {}});
    done.job.reset();  // its descriptors go now
}

void BatchRun::report(const BatchItem& item, BatchOutcome outcome) {
    if (outcome.kind == BatchOutcome::Kind::Failed) anyFailed_ = true;
    observer_.ended(item, outcome);
}
