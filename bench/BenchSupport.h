#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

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
// Runs `script` with /bin/sh, `arguments` as its $1, $2 …, until it ends.
void RunShell(const QString& script, const QStringList& arguments);
long PeakMemoryKiB();
void PrintRatio(const char* what, double measured, double baseline, double target);

// Rounds of two commands taken in turns, each round timed together, so a machine that
// slows down for a while slows both: the ratio is the median of the rounds' ratios.
class PairedRounds {
public:
    void add(double measured, double baseline);
    void print(const char* what, double target) const;
    double medianRatio() const;
    double medianMeasured() const;

private:
    std::vector<double> measured_, baseline_;
};
