/*
 * Gives the benches a stopwatch, an event-loop stall meter, a peak-memory reading, a shell runner
 * and printed comparisons against a baseline. PairedRounds keeps two vectors that grow together in
 * add, so one index means the same round in both. An OVER verdict is only printed and never
 * returned, so a caller that wants to fail on it must compare for itself.
 */
#include "BenchSupport.h"

#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

StallMeter::StallMeter() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout,
                     [this] { longest_ = std::max(longest_, sinceLastTick_.restart()); });
}

void StallMeter::start() {
    longest_ = 0;
    sinceLastTick_.start();
    timer_.start();
}

void StallMeter::stop() {
    // Work that never went back to the event loop let no tick fire, so the gap still open now has
    // to be counted too.
    longest_ = std::max(longest_, sinceLastTick_.elapsed());
    timer_.stop();
}

double SecondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

long PeakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void PrintRatio(const char* what, double measured, double baseline, double target) {
    const double ratio = measured / baseline;
    std::printf("%-34s %9.3f s vs %9.3f s  ratio %6.2f  (target <= %.2f) %s\n", what, measured,
                baseline, ratio, target, ratio <= target ? "ok" : "OVER");
}

namespace {
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // An even count takes the upper of the two middle values: index 2 of 4.
    return values[values.size() / 2];
}
}  // namespace

void PairedRounds::add(double measured, double baseline) {
    measured_.push_back(measured);
    baseline_.push_back(baseline);
}

double PairedRounds::medianRatio() const {
    std::vector<double> ratios;
    for (size_t i = 0; i < measured_.size(); ++i) ratios.push_back(measured_[i] / baseline_[i]);
    return median(ratios);
}

double PairedRounds::medianMeasured() const {
    return median(measured_);
}

void PairedRounds::print(const char* what, double target) const {
    const double ratio = medianRatio();
    std::printf(
        "%-34s %9.3f s vs %9.3f s  ratio %6.3f  (median of %zu rounds, target <= %.2f) %s\n", what,
        median(measured_), median(baseline_), ratio, measured_.size(), target,
        ratio <= target ? "ok" : "OVER");
}

void RunShell(const QString& script, const QStringList& arguments) {
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The extra "sh" becomes $0, so the caller's arguments start at $1.
    shell.start(QStringLiteral("/bin/sh"), QStringList{"-c", script, "sh"} + arguments);
    shell.waitForFinished(-1);
}
