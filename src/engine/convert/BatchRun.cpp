#include "BatchRun.h"

#include "Batch.h"
#include "ConversionPool.h"
#include "FileConversion.h"
#include "engine/system/DescriptorWait.h"
#include "engine/terminal/StopSignals.h"

#include <algorithm>

namespace {
constexpr int WaitingTickMilliseconds = 1000;
}

BatchRun::BatchRun(ProcessLauncher& launcher, Batch& batch, int jobs)
    : launcher_(launcher), batch_(batch), jobs_(std::max(1, jobs)) {}

BatchRun::End BatchRun::run(int stopSignals) {
    ConversionPool pool(batch_.files(), launcher_, jobs_);
    // The order files start in: those sharing a result go last, so the first of a result
    // always starts before them; those not encoded keep their place among the files of
    // unknown length.
    const QList<PlannedFile>& items = batch_.items();
    for (qsizetype index = 0; index < items.size(); ++index) {
        const PlannedFile& item = items[index];
        const double work =
            item.fate == PlannedFile::Fate::Convert ? batch_.expectedWork(index).work : -1;
        const double rank =
            item.fate == PlannedFile::Fate::SameResult ? -2.0 : std::max(-1.0, work);
        pool.add(index, item.source, item.output, rank);
    }
    // The user's signals, taken as they come: a stop also ends the probe of a source being
    // prepared at once; a pause waits for the loop.
    SignalRequest asked = SignalRequest::None;
    auto takeSignal = [&] {
        if (stopSignals < 0 || !WaitForReadable({stopSignals}, 0).front()) return;
        const SignalRequest request = ReadStopSignal(stopSignals);
        if (request == SignalRequest::Finish)
            finishedEarly_ = true;  // a second one asks nothing more
        else if (request != SignalRequest::None && asked != SignalRequest::Stop)
            asked = request;
    };
    batch_.files().setStopAsked([&] {
        takeSignal();
        return asked == SignalRequest::Stop;
    });
    for (;;) {
        if (finishedEarly_ && !pool.finishing()) pool.finishCurrent();
        startWhileFree(pool);
        if (asked == SignalRequest::Stop && !pool.stopped()) pool.stop();
        if (pool.running() == 0) break;

        if (pool.waitForAnEnd(WaitingTickMilliseconds, stopSignals)) takeSignal();
        if (asked == SignalRequest::Pause) {
            asked = SignalRequest::None;
            pause(pool);
        }
        if (asked == SignalRequest::Stop && !pool.stopped()) {
            pool.stop();
            batch_.endCommands();
        }
        batch_.tend();
        pool.settleEnded([&](qsizetype index, bool outcomeIn) {
            if (!outcomeIn) return;  // queued again, to start once there is room
            batch_.ended(index, pool.conversion(index).outcome());
            pool.forget(index);
        });
        pool.forEachRunning([&](qsizetype index, double encodedSeconds) {
            batch_.setPosition(index, encodedSeconds);
        });
        batch_.observer().waiting(batch_.doneFraction());
    }
    batch_.files().setStopAsked({});
    if (!pool.stopped())
        batch_.waitForCommands(
            [&] {
                takeSignal();
                return asked == SignalRequest::Stop;
            },
            [&](int milliseconds) { WaitForReadable({stopSignals}, milliseconds); });
    if (asked == SignalRequest::Stop) pool.stop();
    batch_.finish();
    if (pool.stopped()) return End::Interrupted;
    return batch_.anyFailed() ? End::SomeFailed : End::AllConverted;
}

void BatchRun::startWhileFree(ConversionPool& pool) {
    while (pool.hasRoom()) {
        // A later file of a result waits while an earlier one may still make it.
        const std::optional<qsizetype> next =
            pool.takeNext([&](qsizetype index) { return batch_.canDecide(index); });
        if (!next) break;
        const qsizetype index = *next;
        if (std::optional<BatchOutcome> notEncoded = batch_.outcomeWithoutEncoding(index)) {
            batch_.report(index, std::move(*notEncoded));
            pool.forget(index);
            continue;
        }
        switch (pool.start(index)) {
            case ConversionPool::Start::Running:
                batch_.started(index);
                break;
            case ConversionPool::Start::Ended:  // it never started: its outcome says why
                batch_.ended(index, pool.conversion(index).outcome());
                pool.forget(index);
                break;
            case ConversionPool::Start::Later:  // the system has nothing to spare until an end
                return;
        }
    }
    // The next file to convert is read while the encoders run, not after one ends.
    if (!pool.hasRoom() && pool.running() > 0)
        pool.prepareNext([&](qsizetype index) {
            return batch_.items()[index].fate == PlannedFile::Fate::Convert;
        });
}

void BatchRun::pause(ConversionPool& pool) {
    // The encoders run in sessions of their own, out of the terminal's reach: they are
    // suspended by hand, and only then this program, so nothing runs on behind the shell.
    pool.pause();
    batch_.observer().pausing();
    SuspendThisProgram();
    pool.resume();
    batch_.observer().resumed();
}
