#include "ConversionPool.h"

#include "ConversionBatch.h"
#include "FileConversion.h"
#include "engine/helpers/ProcessLauncher.h"
#include "engine/system/DescriptorWait.h"

#include <algorithm>

namespace {
constexpr int StepMilliseconds = 50;  // for encoders without an end descriptor
}

struct ConversionPool::File {
    QString source, output;
    double work;
    std::unique_ptr<FileConversion> conversion;  // from its start until it is forgotten
    std::unique_ptr<FileConversion> prepared;    // prepared ahead of its start
    std::unique_ptr<RunningProcess> process;     // an ended one holds no descriptor
    bool startedBesideOthers = false;            // other encoders ran as it started
    bool skipAsked = false;                      // its encoder was told to stop alone
    int encoders = 1;                            // converted in pieces: one for each
    std::optional<QueueKey> queued;              // its place in the queue, while it waits
};

// A count below 1 is raised to 1, since hasRoom() could otherwise never be true.
ConversionPool::ConversionPool(ConversionBatch& batch, ProcessLauncher& launcher, int encoders)
    : batch_(batch), launcher_(launcher), encoders_(std::max(1, encoders)) {}

// Defined here because the header only declares File, and destroying files_ needs the whole type.
ConversionPool::~ConversionPool() = default;

// Throws std::out_of_range for an id that was never added or is already forgotten.
ConversionPool::File& ConversionPool::file(FileId id) const {
    return *files_.at(id);
}

void ConversionPool::add(FileId id, QString source, QString output, double work, bool queued) {
    auto added = std::make_unique<File>();
    added->source = std::move(source);
    added->output = std::move(output);
    added->work = work;
    files_[id] = std::move(added);
    if (queued) enqueue(id, false);
}

void ConversionPool::enqueue(FileId id, bool refusedBefore) {
    File& waiting = file(id);
    // The set sorts upwards, so work is negated: with two encoders, works of 10, 30 and -1 give
    // -10, -30 and 1, which starts the 30 first and the unknown one last.
    waiting.queued = QueueKey{!refusedBefore, encoders_ == 1 ? 0.0 : -waiting.work, id};
    queue_.insert(*waiting.queued);
}

void ConversionPool::dequeue(File& waiting) {
    if (!waiting.queued) return;
    queue_.erase(*waiting.queued);
    waiting.queued.reset();
}

std::optional<ConversionPool::FileId> ConversionPool::takeNext(
    const std::function<bool(FileId)>& eligible) {
    for (auto next = queue_.begin(); next != queue_.end(); ++next) {
        const FileId id = std::get<2>(*next);
        if (eligible && !eligible(id)) continue;
        // Erasing the key invalidates `next`, so the search has to end here.
        dequeue(file(id));
        return id;
    }
    return std::nullopt;
}

ConversionPool::Start ConversionPool::start(FileId id) {
    File& started = file(id);
    dequeue(started);
    started.process.reset();
    // The file has a conversion once it is prepared: a front end that handles events while
    // the probe reads it sees none before.
    std::unique_ptr<FileConversion> conversion = std::move(started.prepared);
    if (!conversion) {
        conversion = std::make_unique<FileConversion>(batch_, started.source, started.output);
        conversion->prepare();
    }
    started.conversion = std::move(conversion);
    started.encoders = 1;
    if (started.conversion->isReady()) {
        // Encoders that no other file will want are given to this one's pieces.
        const int idle = encoders_ - busyEncoders() - int(queue_.size());
        if (batch_.splitsFiles() && idle >= 2)
            started.encoders = started.conversion->splitInto(idle);
        started.process = started.conversion->start(launcher_);
    }
    if (!started.process) {
        if (!started.conversion->wasShortOfResources() || running_.empty()) return Start::Ended;
        started.conversion.reset();
        enqueue(id, true);
        return Start::Later;
    }
    started.startedBesideOthers = !running_.empty();
    running_.push_back(id);
    return Start::Running;
}

void ConversionPool::prepareNext(const std::function<bool(FileId)>& eligible) {
    if (stopped_ || paused_ || finishing_) return;
    for (const QueueKey& waiting : queue_) {
        File& next = file(std::get<2>(waiting));
        if (eligible && !eligible(std::get<2>(waiting))) continue;
        if (next.prepared) return;  // the next is ready
        auto prepared = std::make_unique<FileConversion>(batch_, next.source, next.output);
        prepared->prepare();
        // A file the system had nothing to spare for now is prepared again at its start.
        if (prepared->isReady() || !prepared->wasShortOfResources())
            next.prepared = std::move(prepared);
        return;
    }
}

int ConversionPool::busyEncoders() const {
    int busy = 0;
    for (const FileId id : running_) busy += file(id).encoders;
    return busy;
}

bool ConversionPool::isRunning(FileId id) const {
    return std::find(running_.begin(), running_.end(), id) != running_.end();
}

bool ConversionPool::hasConversion(FileId id) const {
    const auto known = files_.find(id);
    return known != files_.end() && known->second->conversion;
}

RunningProcess* ConversionPool::process(FileId id) const {
    return file(id).process.get();
}

// Only for a file that hasConversion() confirms, as the pointer is not checked.
FileConversion& ConversionPool::conversion(FileId id) const {
    return *file(id).conversion;
}

bool ConversionPool::waitForAnEnd(int milliseconds, int alsoWaitedFor) const {
    std::vector<int> ends;
    bool stepping = false;
    for (const FileId id : running_) {
        const int end = file(id).process->endDescriptor();
        if (end >= 0)
            ends.push_back(end);
        else
            stepping = true;
    }
    // Goes last, so that readable.back() is its answer.
    if (alsoWaitedFor >= 0) ends.push_back(alsoWaitedFor);
    // One encoder without an end descriptor shortens the whole wait: 2000 becomes 50, while 20
    // stays 20.
    const std::vector<bool> readable =
        WaitForReadable(ends, stepping ? std::min(milliseconds, StepMilliseconds) : milliseconds);
    return alsoWaitedFor >= 0 && readable.back();
}

// A file that `settled` starts is not looked at until the next call. `settled` may forget the file
// it hears of, but not one still ahead in the copied list, which file() would then fail to find.
void ConversionPool::settleEnded(const std::function<void(FileId, bool)>& settled,
                                 std::optional<FileId> watched) {
    const std::vector<FileId> running = running_;  // settling changes it
    for (const FileId id : running)
        if (id != watched && file(id).process->waitForEnd(0)) settled(id, settle(id));
}

// Needs a process that has ended. The id leaves running_ first, so that the later test of running_
// speaks of other encoders only.
bool ConversionPool::settle(FileId id) {
    File& ended = file(id);
    std::erase(running_, id);
    using StopAsked = FileConversion::StopAsked;
    ended.conversion->ended(ended.process->exitCode(), ended.process->outputTail(),
                            stopped_          ? StopAsked::ForTheBatch
                            : ended.skipAsked ? StopAsked::ForThisFile
                                              : StopAsked::No);
    // Refused for want of room while others ran: once they end, there is room again.
    const bool refusedBesideOthers = ended.startedBesideOthers || !running_.empty();
    // If A runs out of room while B runs, A is queued again, even if B has ended since; a file
    // that started and ended alone keeps its failure. After a stop nothing is queued again.
    if (stopped_ || !ended.conversion->wasShortOfResources() || !refusedBesideOthers) return true;
    ended.conversion.reset();
    ended.process.reset();
    enqueue(id, true);
    return false;
}

// Leaves running_ alone, so a running file has to be settled first. An unknown id is ignored.
void ConversionPool::forget(FileId id) {
    const auto known = files_.find(id);
    if (known == files_.end()) return;
    dequeue(*known->second);
    files_.erase(known);
}

// The flag also makes settle() report each later end as stopped for the batch, ahead of a skip
// asked earlier.
void ConversionPool::stop() {
    stopped_ = true;
    for (const FileId id : running_) file(id).process->stop();
    // A suspended runner acts on its stop only once it runs again.
    if (paused_) resume();
}

void ConversionPool::finishCurrent() {
    finishing_ = true;
    // The files prepared ahead are not started: their result files go now.
    for (auto& [id, waiting] : files_) waiting->prepared.reset();
    if (paused_) resume();
}

void ConversionPool::skip(FileId id) {
    if (!isRunning(id)) return;
    File& skipped = file(id);
    skipped.skipAsked = true;
    skipped.process->stop();
    // A suspended runner acts on its stop only once it runs again; it removes its partial
    // file and ends, and the others stay paused.
    if (paused_) skipped.process->resume();
}

void ConversionPool::pause() {
    paused_ = true;
    for (const FileId id : running_) file(id).process->pause();
}

void ConversionPool::resume() {
    paused_ = false;
    for (const FileId id : running_) file(id).process->resume();
}

// Walks running_ itself, not a copy, so `visit` must not start or settle a file.
void ConversionPool::forEachRunning(const std::function<void(FileId, double)>& visit) const {
    for (const FileId id : running_) visit(id, file(id).conversion->encodedSeconds());
}
