#include "RowConversions.h"

#include "engine/convert/FileConversion.h"
#include "engine/system/ProcessLauncher.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <poll.h>

#include <algorithm>
#include <cerrno>

struct RowConversions::Row {
    int row;
    QString source, output;
    std::unique_ptr<FileConversion> conversion;
    std::unique_ptr<RunningProcess> process;
    bool ended = false;  // or never started
    // Tells of the encoder's end while no wait watches it (a message box is up, say).
    std::unique_ptr<QSocketNotifier> endNotice;
};

RowConversions::RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders)
    : batch_(batch), launcher_(launcher), encoders_(std::max(1, encoders)) {}

RowConversions::~RowConversions() = default;

void RowConversions::add(int row, QString source, QString output) {
    auto planned = std::make_unique<Row>();
    planned->row = row;
    planned->source = std::move(source);
    planned->output = std::move(output);
    rows_.push_back(std::move(planned));
}

RowConversions::Turn RowConversions::take(int row) {
    while (firstKept_ < rows_.size() && rows_[firstKept_]->row < row) rows_[firstKept_++].reset();
    turn_ = firstKept_;
    Row& turn = *rows_.at(turn_);
    if (!turn.conversion) {  // rows start in list order: it is the next one
        start(turn);
        nextToStart_ = turn_ + 1;
    }
    keepBusy();
    return {*turn.conversion, turn.process.get()};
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
        for (size_t i = firstKept_; i < nextToStart_; ++i)
            if (i != turn_ && !rows_[i]->ended && rows_[i]->process->endDescriptor() >= 0)
                ends.push_back({rows_[i]->process->endDescriptor(), POLLIN, 0});
        const int ready = ::poll(ends.data(), ends.size(), int(deadline.remainingTime()));
        if (ready < 0 && errno != EINTR) return turn.waitForEnd(int(deadline.remainingTime()));
        if (ends.front().revents) return turn.waitForEnd(0);
        if (ready > 0) keepBusy();  // another ended: its slot takes the next row now
        if (deadline.hasExpired()) return false;
    }
}

void RowConversions::turnEnded() {
    if (turn_ < rows_.size() && rows_[turn_]) rows_[turn_]->ended = true;
    keepBusy();  // its slot takes the next row before the window reports this one
}

void RowConversions::keepBusy() {
    for (size_t i = firstKept_; i < nextToStart_; ++i) {
        Row& row = *rows_[i];
        // The row waited for is its wait's to watch: a look here would count as its pass.
        if (i != turn_ && !row.ended && row.process->waitForEnd(0)) row.ended = true;
    }
    // With one encoder, each row starts at its turn, after the one before was reported.
    if (encoders_ == 1) return;
    while (nextToStart_ < rows_.size() && running() < encoders_) {
        start(*rows_[nextToStart_]);
        ++nextToStart_;
    }
}

void RowConversions::start(Row& row) {
    row.conversion = std::make_unique<FileConversion>(batch_, row.source, row.output);
    if (row.conversion->isReady()) row.process = row.conversion->start(launcher_);
    row.ended = !row.process;
    if (!row.process || row.process->endDescriptor() < 0) return;
    row.endNotice =
        std::make_unique<QSocketNotifier>(row.process->endDescriptor(), QSocketNotifier::Read);
    QObject::connect(row.endNotice.get(), &QSocketNotifier::activated, row.endNotice.get(),
                     [this, notice = row.endNotice.get()] {
                         notice->setEnabled(false);  // it stays readable once ended
                         keepBusy();
                     });
}

int RowConversions::running() const {
    int count = 0;
    for (size_t i = firstKept_; i < nextToStart_; ++i) count += rows_[i]->ended ? 0 : 1;
    return count;
}
