#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

// How far a batch has come, from how far each encoder has come into its file: each file
// weighs its playing time, and one whose header does not tell weighs the average of those
// that do (all alike when none does); a file with nothing to encode weighs nothing.
class BatchProgress {
public:
    // Each file's playing time in seconds: negative when unknown, 0 when it is not encoded.
    explicit BatchProgress(const std::vector<double>& seconds);

    // How far into `file` its encoder has come, in seconds.
    void setPosition(size_t file, double seconds);
    void setDone(size_t file);
    // Of the whole batch, from 0 to 1.
    double fraction() const;
    // The time left of a batch `fraction` done in `workedMilliseconds` of work, at that
    // pace; none until enough is done to tell.
    static std::optional<qint64> MillisecondsLeft(double fraction, qint64 workedMilliseconds);

private:
    void weigh();

    std::vector<double> seconds_, weights_;
    std::vector<double> done_;  // the share of each file done, 0 to 1
    double total_ = 0;
};
