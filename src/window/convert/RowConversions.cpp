#include "RowConversions.h"

#include "engine/base/EventLoop.h"
#include "engine/convert/FileConversion.h"
#include "engine/system/ProcessLauncher.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {
constexpr int SlotWaitMilliseconds = 100;
}

struct RowConversions::Row {
    int row;
    QString source, output;
    bool atItsTurn;
    double work;                                 // ExpectedWork's; negative when unknown
    std::unique_ptr<FileConversion> conversion;  // from its start until it is reported
    std::unique_ptr<RunningProcess> process;     // an ended one holds no descriptor
    bool settled = false;                        // its encoder ended and the outcome is in
    bool startedBesideOthers = false;            // other encoders ran as it started
    // Tells of the encoder's end while no wait watches it (a message box is up, say).
    std::unique_ptr<QSocketNotifier> endNotice;
    std::vector<std::unique_ptr<QSocketNotifier>> spentNotices;  // of earlier tries
};

RowConversions::RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders)
    : batch_(batch), launcher_(launcher), encoders_(std::max(1, encoders)) {}

RowConversions::~RowConversions() = default;

void RowConversions::add(int row, QString source, QString output, double work, bool atItsTurn) {
    auto planned = std::make_unique<Row>();
    planned->row = row;
    planned->source = std::move(source);
    planned->output = std::move(output);
    planned->atItsTurn = atItsTurn;
    planned->work = work;
    rows_.push_back(std::move(planned));
}

std::optional<RowConversions::Turn> RowConversions::take(int row) {
    while (turn_ < rows_.size() && rows_[turn_]->row < row) rows_[turn_++].reset();
    Row& turn = *rows_.at(turn_);
    takenRow_ = row;
    // Settling the rows that ended may find that this one is to be started afresh.
    do {
        while (!turn.conversion && !stopped_ && !start(turn)) waitForAnEnd();
        keepBusy();
    } while (!turn.conversion && !stopped_);
    if (!turn.conversion) return std::nullopt;
    watchingTurn_ = turn.process && !turn.settled;
    // From now on only the window's wait (RunAndWait) asks whether this encoder has ended,
    // so its end notice is off.
    if (turn.endNotice) turn.endNotice->setEnabled(false);
    return Turn{*turn.conversion, turn.process.get()};
}

bool RowConversions::waitForTurn(int milliseconds) {
    RunningProcess& turn = *rows_.at(turn_)->process;
    if (turn.endDescriptor() < 0) {  // a process told of only by asking: in steps
        keepBusy();
        return turn.waitForEnd(milliseconds);
    }
    QDeadlineTimer deadline(milliseconds);
    for (;;) {
        std::vector<pollfd> ends{{turn.endDescriptor(), POLLIN, 0}};
        for (size_t i = turn_ + 1; i < rowsEnd(); ++i)
            if (isRunning(*rows_[i]) && rows_[i]->process->endDescriptor() >= 0)
                ends.push_back({rows_[i]->process->endDescriptor(), POLLIN, 0});
        const int ready = ::poll(ends.data(), ends.size(), int(deadline.remainingTime()));
        if (ready < 0 && errno != EINTR) return turn.waitForEnd(int(deadline.remainingTime()));
        if (ends.front().revents) return turn.waitForEnd(0);
        if (ready > 0) keepBusy();  // another ended: its slot takes the next row now
        if (deadline.hasExpired()) return false;
    }
}

bool RowConversions::turnEnded() {
    Row& turn = *rows_.at(turn_);
    watchingTurn_ = false;
    if (isRunning(turn)) settle(turn);
    const bool settled = turn.conversion != nullptr;  // or it is to be started afresh
    keepBusy();  // its slot takes the next row before the window reports this one
    return settled;
}

void RowConversions::keepBusy() {
    for (size_t i = turn_; i < rowsEnd(); ++i) {
        Row& row = *rows_[i];
        // While the window waits for the encoder of the row whose turn it is, only that wait
        // asks whether it has ended: settling the row here would take its end from under
        // the wait, which counts its passes ("Please wait.. N") by asking.
        const bool watched = i == turn_ && watchingTurn_;
        if (isRunning(row) && !watched && row.process->waitForEnd(0)) settle(row);
    }
    // With one encoder, each row starts at its turn, after the one before was reported.
    if (encoders_ == 1 || stopped_ || running_ >= encoders_) return;
    // The rest start longest first, so that no long row runs alone at the end while the
    // other CPUs idle; the window still reports them in list order.
    std::vector<Row*> waiting;
    for (size_t i = turn_; i < rowsEnd(); ++i) {
        Row& row = *rows_[i];
        const bool mayStart = !row.atItsTurn || (i == turn_ && row.row == takenRow_);
        if (row.conversion || !mayStart) continue;
        waiting.push_back(&row);
    }
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Row* a, const Row* b) { return a->work > b->work; });
    for (Row* row : waiting)
        if (running_ >= encoders_ || !start(*row)) break;
}

void RowConversions::stop() {
    stopped_ = true;
    for (size_t i = turn_; i < rowsEnd(); ++i)
        if (isRunning(*rows_[i])) rows_[i]->process->stop();
}

void RowConversions::waitForTheStopped() {
    while (running_ > 0) waitForAnEnd();
}

void RowConversions::forEachRunning(const std::function<void(int, double)>& visit) const {
    for (size_t i = turn_; i < rowsEnd(); ++i)
        if (isRunning(*rows_[i])) visit(rows_[i]->row, rows_[i]->conversion->encodedSeconds());
}

void RowConversions::forEachUnreported(
    const std::function<void(const QString&, const FileConversion*)>& visit) const {
    for (size_t i = turn_; i < rowsEnd(); ++i) {
        const Row& row = *rows_[i];
        // The turn's row is reported as soon as its encoder has ended.
        const bool reported = i == turn_ && !watchingTurn_;
        if (row.conversion && !reported)
            visit(row.source, isRunning(row) ? nullptr : row.conversion.get());
    }
}

bool RowConversions::start(Row& row) {
    row.conversion = std::make_unique<FileConversion>(batch_, row.source, row.output);
    if (row.conversion->isReady()) row.process = row.conversion->start(launcher_);
    if (!row.process) {
        if (row.conversion->wasShortOfResources() && running_ > 0) {
            row.conversion.reset();
            return false;
        }
        return true;
    }
    row.startedBesideOthers = running_ > 0;
    ++running_;
    if (row.process->endDescriptor() < 0) return true;
    row.endNotice =
        std::make_unique<QSocketNotifier>(row.process->endDescriptor(), QSocketNotifier::Read);
    QObject::connect(row.endNotice.get(), &QSocketNotifier::activated, row.endNotice.get(),
                     [this, notice = row.endNotice.get()] {
                         notice->setEnabled(false);  // it stays readable once ended
                         keepBusy();
                     });
    return true;
}

void RowConversions::settle(Row& row) {
    // Kept, disabled, until the row goes: it may be the one telling of this end right now.
    if (row.endNotice) row.endNotice->setEnabled(false);
    row.conversion->ended(row.process->exitCode(), row.process->outputTail(), stopped_);
    row.settled = true;
    --running_;
    // Refused for want of room while others ran: once they end, there is room again.
    if (stopped_ || !row.conversion->wasShortOfResources() ||
        (running_ == 0 && !row.startedBesideOthers))
        return;
    row.conversion.reset();  // to be started afresh
    row.process.reset();
    // Kept, disabled, like every notice the row had: one may be telling of this end now.
    if (row.endNotice) row.spentNotices.push_back(std::move(row.endNotice));
    row.settled = false;
}

void RowConversions::waitForAnEnd() {
    std::vector<pollfd> ends;
    for (size_t i = turn_; i < rowsEnd(); ++i)
        if (isRunning(*rows_[i]) && rows_[i]->process->endDescriptor() >= 0)
            ends.push_back({rows_[i]->process->endDescriptor(), POLLIN, 0});
    ::poll(ends.data(), ends.size(), SlotWaitMilliseconds);
    YieldToEventLoop();
    keepBusy();
}

bool RowConversions::isRunning(const Row& row) {
    return row.process && !row.settled;
}

size_t RowConversions::rowsEnd() const {
    return std::min(rows_.size(), turn_ + RowsAheadAtMost);
}
