#include "RowConversions.h"

#include "engine/base/EventLoop.h"
#include "engine/convert/FileConversion.h"
#include "engine/system/ProcessLauncher.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

namespace {
constexpr int SlotWaitMilliseconds = 100;
}

struct RowConversions::Row {
    int row;
    QString source, output;
    double work;  // ExpectedWork's; negative when unknown
    bool atItsTurn;
    // Tell of the encoder's end while no wait watches it (a message box is up, say): the
    // last start's, and those of earlier tries, kept disabled until the row goes, since one
    // may be telling of an end right now.
    std::vector<std::unique_ptr<QSocketNotifier>> endNotices;
};

RowConversions::RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders)
    : pool_(batch, launcher, encoders) {}

RowConversions::~RowConversions() = default;

void RowConversions::add(int row, QString source, QString output, double work, bool atItsTurn) {
    rows_.push_back(
        std::make_unique<Row>(Row{row, std::move(source), std::move(output), work, atItsTurn, {}}));
    byNumber_[row] = rows_.back().get();
    admitRowsAhead();
}

void RowConversions::admitRowsAhead() {
    for (; admitted_ < rows_.size() && admitted_ < turn_ + RowsAheadAtMost; ++admitted_) {
        const Row& row = *rows_[admitted_];
        pool_.add(row.row, row.source, row.output, row.work, !row.atItsTurn);
    }
}

std::optional<RowConversions::Turn> RowConversions::take(int row) {
    while (turn_ < rows_.size() && rows_[turn_]->row < row) {
        pool_.forget(rows_[turn_]->row);
        byNumber_.erase(rows_[turn_]->row);
        rows_[turn_++].reset();
    }
    admitRowsAhead();
    Row& turn = *rows_.at(turn_);
    // Settling the rows that ended may find that this one is to be started afresh.
    do {
        while (!pool_.hasConversion(row) && !stopped() && !start(turn)) waitForAnEnd();
        keepBusy();
    } while (!pool_.hasConversion(row) && !stopped());
    if (!pool_.hasConversion(row)) return std::nullopt;
    watchingTurn_ = pool_.isRunning(row);
    // From now on only the window's wait (RunAndWait) asks whether this encoder has ended.
    silence(turn);
    return Turn{pool_.conversion(row), pool_.process(row)};
}

bool RowConversions::waitForTurn(int milliseconds) {
    RunningProcess& turn = *pool_.process(rows_.at(turn_)->row);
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
    const int row = rows_.at(turn_)->row;
    watchingTurn_ = false;
    if (pool_.isRunning(row)) pool_.settle(row);
    const bool settled = pool_.hasConversion(row);  // or it is to be started afresh
    keepBusy();  // its slot takes the next row before the window reports this one
    return settled;
}

void RowConversions::keepBusy() {
    // While the window waits for the encoder of the row whose turn it is, only that wait
    // asks whether it has ended: settling the row here would take its end from under the
    // wait, which counts its passes ("Please wait.. N") by asking.
    std::optional<ConversionPool::FileId> watched;
    if (watchingTurn_) watched = rows_.at(turn_)->row;
    pool_.settleEnded(
        [this](ConversionPool::FileId row, bool) { silence(*byNumber_.at(int(row))); }, watched);
    // With one encoder, each row starts at its turn, after the one before was reported.
    if (pool_.encoders() == 1) return;
    while (pool_.hasRoom()) {
        const std::optional<ConversionPool::FileId> next = pool_.takeNext();
        if (!next || !start(*byNumber_.at(int(*next)))) break;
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
    const std::function<void(const QString&, const FileConversion*)>& visit) const {
    for (size_t i = turn_; i < admitted_; ++i) {
        const Row& row = *rows_[i];
        // The turn's row is reported as soon as its encoder has ended.
        const bool reported = i == turn_ && !watchingTurn_;
        if (pool_.hasConversion(row.row) && !reported)
            visit(row.source, pool_.isRunning(row.row) ? nullptr : &pool_.conversion(row.row));
    }
}

bool RowConversions::start(Row& row) {
    const ConversionPool::Start started = pool_.start(row.row);
    if (started != ConversionPool::Start::Running) return started == ConversionPool::Start::Ended;
    const int end = pool_.process(row.row)->endDescriptor();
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
    pool_.waitForAnEnd(SlotWaitMilliseconds);
    YieldToEventLoop();
    keepBusy();
}
