/*
 * Polls a running program in passes and yields to the event loop between the steps, so the window
 * keeps handling events during the wait. RunAndWait counts the passes and hands the count to
 * showProgress, which keeps no state and derives both the text and the bar's value from it.
 */
#include "RunAndWait.h"

#include "engine/base/EventLoop.h"
#include "engine/helpers/ProcessLauncher.h"
#include "window/controls/TextProgressBar.h"

#include <cmath>

namespace {
constexpr int PassMilliseconds = 100;
constexpr int PassesBeforeNotice = 50;
constexpr int PassesPerCreep = 150;

void showProgress(TextProgressBar& bar, const QString& startText, int startValue, int total,
                  int passes) {
    const int waited = passes - PassesBeforeNotice;
    YieldToEventLoop();
    bar.setText(startText + (startText.isEmpty() ? QString() : QStringLiteral(", ")) +
                QStringLiteral("Please wait.. ") + QString::number(waited));
    // True at waited 0, 150, 300 and so on. With total 4 and startValue 25, step is 2 (2.5 rounds
    // to even) and limit is 48: the bar shows 25, 27, 29 and halts at 48, short of 50.
    if (waited % PassesPerCreep == 0) {
        const int step = RoundHalfEven(100.0 / total / 10.0);
        const int limit = RoundHalfEven(100.0 / total + startValue - step);
        const double value = double(waited) / PassesPerCreep * step + startValue;
        bar.setValue(value >= limit ? limit : RoundHalfEven(value));
    }
    YieldToEventLoop();
}
}  // namespace

int RoundHalfEven(double value) {
    // nearbyint rounds in the current mode, which is to nearest, halves to even.
    return static_cast<int>(std::nearbyint(value));
}

int RunAndWait(RunningProcess& process, TextProgressBar* bar, const QString& startText,
               int startValue, int total, const std::function<bool(int milliseconds)>& sleep,
               const std::function<bool()>& paused) {
    int passes = 0;
    bool ended;
    do {
        ended = process.waitForEnd(0);
        YieldToEventLoop();
        // The pass's sleep; it ends early when the process does.
        if (!ended) ended = sleep ? sleep(PassMilliseconds) : process.waitForEnd(PassMilliseconds);
        // A paused pass has still polled and slept above, so the program's end is noticed during a
        // pause too.
        if (bar && !(paused && paused())) {
            YieldToEventLoop();
            ++passes;
            if (passes >= PassesBeforeNotice)
                showProgress(*bar, startText, startValue, total, passes);
            YieldToEventLoop();
        }
        YieldToEventLoop();
    } while (!ended);

    if (bar) bar->setText(startText.isEmpty() ? QStringLiteral("Progress Bar") : startText);
    return process.exitCode();
}
