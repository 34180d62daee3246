#include "RowConversions.h"

#include "ConversionBatch.h"
#include "FileConversion.h"
#include "engine/base/EventLoop.h"
#include "engine/helpers/ProcessLauncher.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

namespace {
constexpr int SlotWaitMilliseconds = 100;
constexpr int PausedStepMilliseconds = 10;  // nothing ends while paused: the window comes first
}  // namespace

struct RowConversions::Row {
    int number;
    QString source;
    std::optional<Plan> plan;  // none: not encoded
    // Tell of the encoder's end while no wait watches it (a message box is up, say): the
    // last start's, and those of earlier tries, kept disabled until the row goes, since one
    // may be telling of an end right now.
    std::vector<std::unique_ptr<QSocketNotifier>> endNotices;
};

RowConversions::RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders)
    : batch_(batch), pool_(batch, launcher, encoders) {}

RowConversions::~RowConversions() = default;

void RowConversions::add(QString source, std::optional<Plan> plan) {
    rows_.push_back(
        std::make_unique<Row>(Row{int(rows_.size()) + 1, std::move(source), std::move(plan), {}}));
    admitRowsAhead();
}

bool RowConversions::hasStarted(int row) const {
    return size_t(row - 1) < turn_ || pool_.hasConversion(row);
}

void RowConversions::replan(int row, std::optional<Plan> plan) {
    Row& replanned = numbered(row);
    const bool admitted = size_t(row - 1) < admitted_;
    if (admitted) pool_.forget(row);
    replanned.plan = std::move(plan);
    if (admitted) admit(replanned);
}

void RowConversions::admitRowsAhead() {
    for (; admitted_ < rows_.size() && admitted_ < turn_ + RowsAheadAtMost; ++admitted_)
        admit(*rows_[admitted_]);
}

void RowConversions::admit(const Row& row) {
    if (row.plan)
        pool_.add(row.number, row.source, row.plan->output, row.plan->work, !row.plan->atItsTurn);
}

std::optional<RowConversions::Turn> RowConversions::take(int row) {
    for (; turn_ < size_t(row - 1); ++turn_) {
        pool_.forget(rows_[turn_]->number);
        rows_[turn_].reset();
    }
    admitRowsAhead();
    Row& turn = numbered(row);
    // Settling the rows that ended may find that this one is to be started afresh.
    do {
        while (!pool_.hasConversion(row) && !stopped() && !finishing() &&
               (paused() || !start(turn)))
            waitForAnEnd();
        keepBusy();
    } while (!pool_.hasConversion(row) && !stopped() && !finishing());
    if (!pool_.hasConversion(row)) return std::nullopt;
    watchingTurn_ = pool_.isRunning(row);
    // From now on only the window's wait (RunAndWait) asks whether this encoder has ended.
    silence(turn);
    return Turn{pool_.conversion(row), pool_.process(row)};
}

bool RowConversions::waitForTurn(int milliseconds) {
    RunningProcess& turn = *pool_.process(rows_.at(turn_)->number);
    if (turn.endDescriptor() < 0) {  // a process told of only by asking: in steps
        keepBusy();
        return turn.waitForEnd(milliseconds);
    }
    QDeadlineTimer deadline(milliseconds);
    for (;;) {
        pool_.waitForAnEnd(int(deadline.remainingTime()));
        if (turn.waitForEnd(0)) return true;
        keepBusy();  // another may have ended: its slot takes the next row now
        if (deadline.hasExpired()) return false;
    }
}

bool RowConversions::turnEnded() {
    const int row = rows_.at(turn_)->number;
    watchingTurn_ = false;
    if (pool_.isRunning(row)) pool_.settle(row);
    const bool settled = pool_.hasConversion(row);  // or it is to be started afresh
    keepBusy();  // its slot takes the next row before the window reports this one
    return settled;
}

void RowConversions::keepBusy() {
    // The window handles its events while the probe answers for a file being prepared or
    // checked; an end it hears of meanwhile is settled once the probe is free, since the
    // next file would need it too.
    if (batch_.probing()) return;
    // While the window waits for the encoder of the row whose turn it is, only that wait
    // asks whether it has ended: settling the row here would take its end from under the
    // wait, which counts its passes ("Please wait.. N") by asking.
    std::optional<ConversionPool::FileId> watched;
    if (watchingTurn_) watched = rows_.at(turn_)->number;
    pool_.settleEnded([this](ConversionPool::FileId row, bool) { silence(numbered(int(row))); },
                      watched);
    // With one encoder, each row starts at its turn, after the one before was reported.
    if (pool_.encoders() > 1 && pool_.hasRoom()) {
        if (beforeStarting_) beforeStarting_();
        while (pool_.hasRoom()) {
            const std::optional<ConversionPool::FileId> next = pool_.takeNext();
            if (!next || !start(numbered(int(*next)))) break;
        }
    }
    // The next row is read while the encoders run, so that it starts the moment one is free.
    if (!pool_.hasRoom() && pool_.running() > 0 && !pool_.stopped()) {
        if (beforeStarting_) beforeStarting_();
        pool_.prepareNext();
    }
}

void RowConversions::stop() {
    pool_.stop();
}

void RowConversions::waitForTheStopped() {
    while (pool_.running() > 0) waitForAnEnd();
}

void RowConversions::forEachRunning(const std::function<void(int, double)>& visit) const {
    pool_.forEachRunning([&visit](ConversionPool::FileId row, double encodedSeconds) {
        visit(int(row), encodedSeconds);
    });
}

void RowConversions::forEachUnreported(
    const std::function<void(int, const QString&, const FileConversion*)>& visit) const {
    for (size_t i = turn_; i < admitted_; ++i) {
        const Row& row = *rows_[i];
        // The turn's row is reported as soon as its encoder has ended.
        const bool reported = i == turn_ && !watchingTurn_;
        if (pool_.hasConversion(row.number) && !reported)
            visit(row.number, row.source,
                  pool_.isRunning(row.number) ? nullptr : &pool_.conversion(row.number));
    }
}

bool RowConversions::start(Row& row) {
    const ConversionPool::Start started = pool_.start(row.number);
    if (started != ConversionPool::Start::Running) return started == ConversionPool::Start::Ended;
    const int end = pool_.process(row.number)->endDescriptor();
    if (end < 0) return true;
    auto notice = std::make_unique<QSocketNotifier>(end, QSocketNotifier::Read);
    QObject::connect(notice.get(), &QSocketNotifier::activated, notice.get(),
                     [this, told = notice.get()] {
                         told->setEnabled(false);  // it stays readable once ended
                         keepBusy();
                     });
    row.endNotices.push_back(std::move(notice));
    return true;
}

void RowConversions::silence(Row& row) {
    if (!row.endNotices.empty()) row.endNotices.back()->setEnabled(false);
}

void RowConversions::waitForAnEnd() {
    pool_.waitForAnEnd(paused() ? PausedStepMilliseconds : SlotWaitMilliseconds);
    YieldToEventLoop();
    keepBusy();
}
