#pragma once

#include "engine/convert/Batch.h"

#include <QElapsedTimer>
#include <QList>

#include <cstdio>

// What a batch tells on standard error. On a terminal: one live line (done/total, failed,
// elapsed, time left, the files in progress) with failures printed above it. Elsewhere: a
// line per finished file. Quiet: failures only. Then the summary.
class ProgressReport final : public BatchObserver {
public:
    ProgressReport(std::FILE* stream, bool terminal, bool quiet, qsizetype total);

    void started(const PlannedFile& item) override;
    void ended(const PlannedFile& item, const BatchOutcome& outcome) override;
    void waiting(double doneFraction) override;
    void pausing() override;
    void resumed() override;
    void notKeptAwake() override;
    void notSaved(const QString& folder) override;
    void warned(const PlannedFile& item, const QString& warning) override;
    void waitingForCommands(const QStringList& sources, int seconds) override;

    void summary(bool interrupted, bool finishedEarly = false);

private:
    void print(const QString& text);
    void drawLiveLine();
    void clearLiveLine();
    QString counter() const;

    std::FILE* stream_;
    bool terminal_;
    bool quiet_;
    qsizetype total_;
    qsizetype done_ = 0;
    int converted_ = 0, warned_ = 0, failed_ = 0, skipped_ = 0, stopped_ = 0;
    QList<const PlannedFile*> inProgress_;
    QElapsedTimer clock_;
    QElapsedTimer pause_;      // since the batch was suspended
    qint64 pausedFor_ = 0;     // in all, milliseconds: not working time
    double doneFraction_ = 0;  // of the batch's work

    bool liveLineShown_ = false;
};

// "1:02:03" or "2:03".
QString ClockText(qint64 milliseconds);
