#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Measures the longest time the event loop went without running a short timer while
// some work runs on the GUI thread.
class StallMeter : public QObject {
public:
    StallMeter();
    void start();
    void stop();
    qint64 longestStallMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer sinceLastTick_;
    qint64 longest_ = 0;
};

double SecondsOf(const std::function<void()>& work);
long PeakMemoryKiB();
void PrintRatio(const char* what, double measured, double baseline, double target);
