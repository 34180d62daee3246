/*
 * Weighs each file by its playing time and sums the weighted shares done into one fraction, from
 * which the time left is worked out. Weights are fixed at construction.
 */
#include "BatchProgress.h"

#include <algorithm>
#include <numeric>

BatchProgress::BatchProgress(const std::vector<double>& seconds)
    : seconds_(seconds), done_(seconds.size(), 0) {
    weigh();
}

void BatchProgress::weigh() {
    double known = 0;
    size_t knownFiles = 0;
    // Zeros stay out of the average: 100, -1, 0 and 50 seconds give 75 for the unknown file and a
    // total of 225.
    for (const double each : seconds_)
        if (each > 0) known += each, ++knownFiles;
    const double average = knownFiles > 0 ? known / double(knownFiles) : 1;
    weights_ = seconds_;
    for (double& weight : weights_)
        if (weight < 0) weight = average;
    total_ = std::accumulate(weights_.begin(), weights_.end(), 0.0);
}

void BatchProgress::setPosition(size_t file, double seconds) {
    // A file without weight is skipped, as its share would divide by zero.
    if (file < done_.size() && weights_[file] > 0)
        done_[file] = std::clamp(seconds / weights_[file], 0.0, 1.0);
}

void BatchProgress::setDone(size_t file) {
    if (file < done_.size()) done_[file] = 1;
}

double BatchProgress::fraction() const {
    if (total_ <= 0) return 0;
    double done = 0;
    for (size_t file = 0; file < done_.size(); ++file) done += done_[file] * weights_[file];
    return done / total_;
}

std::optional<qint64> BatchProgress::MillisecondsLeft(double fraction, qint64 workedMilliseconds) {
    // A pace taken from the first seconds or the first percent is mostly start-up.
    constexpr qint64 LeastWorked = 3000;
    constexpr double LeastDone = 0.01;
    if (workedMilliseconds < LeastWorked || fraction < LeastDone) return std::nullopt;
    // A quarter done in 10000 ms leaves 10000 * 0.75 / 0.25 = 30000 ms.
    return qint64(double(workedMilliseconds) * (1 - fraction) / fraction);
}
