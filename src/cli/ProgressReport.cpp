/*
 * Tells how a batch goes: lasting lines for single files and, on a terminal, one live line redrawn
 * in place. Each event updates the counters and redraws; lasting text goes through print, which
 * first wipes the live line so that the two do not mix. Lines for successes and skips depend on
 * terminal_ and quiet_, while failures and warnings about files are told regardless. The summary
 * is built from the same counters.
 */
#include "ProgressReport.h"

#include "Diagnostics.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/PrintableText.h"
#include "engine/convert/BatchProgress.h"

#include "engine/terminal/Terminal.h"

namespace {

// `text` cut to at most `columns` terminal columns, with an ellipsis where it was cut.
QString fitToColumns(const QString& text, int columns) {
    // With 4 columns, "abcdef" gives "abc" and the ellipsis, as d brings `used` to 4 and e goes
    // past it; "abcd" fits and comes back whole.
    QString fitted;  // the longest start that leaves a column for the ellipsis
    int used = 0;
    for (const uint code : text.toUcs4()) {
        const char32_t character = code;
        used += TerminalColumnsOf(character);
        if (used > columns) return fitted + QChar(0x2026);
        if (used < columns) fitted += QString::fromUcs4(&character, 1);
    }
    return text;
}
}  // namespace

// 3725000 ms is 3725 s: first "2:05", then padded to "02:05" behind the hour, "1:02:05". Below an
// hour the minutes stay unpadded; parts of a second are dropped.
QString ClockText(qint64 milliseconds) {
    const qint64 seconds = milliseconds / 1000;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    if (seconds < 3600) return minutesAndSeconds;
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600)
        .arg(minutesAndSeconds.rightJustified(5, u'0'));
}

ProgressReport::ProgressReport(std::FILE* stream, bool terminal, bool quiet, qsizetype total)
    : stream_(stream), terminal_(terminal), quiet_(quiet), total_(total) {
    clock_.start();
}

void ProgressReport::started(const PlannedFile& item) {
    // Keeps the item's address, not a copy: the item must stay where it is until ended is called
    // with that same object.
    inProgress_.append(&item);
    drawLiveLine();
}

void ProgressReport::ended(const PlannedFile& item, const BatchOutcome& outcome) {
    // Removes nothing for a file that was not started, such as a skipped one. done_ rises before
    // any text is made, so the first of ten files to end reads [1/10].
    inProgress_.removeOne(&item);
    ++done_;
    const QString source = PrintableText(item.source);
    switch (outcome.kind) {
        case BatchOutcome::Kind::Converted:
            ++converted_;
            // On a terminal the live line's counter stands for the successes.
            if (!quiet_ && !terminal_)
                print(QStringLiteral("%1 converted: %2 -> %3")
                          .arg(counter(), source,
                               PrintableText(outcome.placedAs.isEmpty() ? item.output
                                                                        : outcome.placedAs)));
            // Counts the file once, however many warnings it has.
            if (!outcome.warnings.isEmpty() || !outcome.sourceStays.isEmpty()) ++warned_;
            for (const QString& warning : outcome.warnings)
                print(QStringLiteral("warning: %1: %2").arg(source, PrintableText(warning)));
            break;
        case BatchOutcome::Kind::Skipped:
            ++skipped_;
            if (!quiet_ && !terminal_)
                print(QStringLiteral("%1 skipped: %2 (%3)")
                          .arg(counter(), source, PrintableText(outcome.reason)));
            break;
        case BatchOutcome::Kind::Stopped:
            ++stopped_;
            break;
        case BatchOutcome::Kind::Failed: {
            ++failed_;
            QString text = QStringLiteral("%1 failed: %2: %3")
                               .arg(counter(), source, PrintableText(outcome.reason));
            for (const QString& line : outcome.outputLines)
                text += QStringLiteral("\n    | ") + line;
            print(text);
            break;
        }
    }
    if (!outcome.sourceStays.isEmpty())
        print(QStringLiteral("warning: %1: %2").arg(source, PrintableText(outcome.sourceStays)));
    drawLiveLine();
}

void ProgressReport::waiting(double doneFraction) {
    doneFraction_ = doneFraction;
    drawLiveLine();
}

void ProgressReport::pausing() {
    clearLiveLine();  // the shell's prompt takes the line
    pause_.start();
}

void ProgressReport::resumed() {
    // Pauses add up here, so that drawLiveLine can leave all of them out of the working time.
    pausedFor_ += pause_.elapsed();
    drawLiveLine();
}

void ProgressReport::notKeptAwake() {
    if (!quiet_)
        print(Diagnostics::Program +
              QStringLiteral(": warning: cannot keep the computer awake (neither logind nor the "
                             "desktop portal answered); it may sleep during the batch"));
}

// Not hidden by quiet, unlike notKeptAwake, as it concerns results that may be lost.
void ProgressReport::notSaved(const QString& folder) {
    print(Diagnostics::Program +
          QStringLiteral(": the new results in %1 could not be saved to disk")
              .arg(PrintableText(folder)));
}

void ProgressReport::warned(const PlannedFile& item, const QString& warning) {
    print(
        QStringLiteral("warning: %1: %2").arg(PrintableText(item.source), PrintableText(warning)));
}

void ProgressReport::waitingForCommands(const QStringList& sources, int seconds) {
    QStringList names;
    for (const QString& source : sources) names << PrintableText(source);
    // The names go in last, so a "%1" within one stays as it is.
    print(QStringLiteral("waiting at most %1 s for the commands after %2 (Ctrl-C ends them)")
              .arg(seconds)
              .arg(names.join(QStringLiteral(", "))));
}

// done_ counts stopped files too, so total_ less done_ is what was not started: of 10 files with 4
// ended, 2 of them stopped, 6 are left. An interruption is told in preference to an early finish.
// The time includes pauses.
void ProgressReport::summary(bool interrupted, bool finishedEarly) {
    clearLiveLine();
    QString text = Diagnostics::Program + QStringLiteral(": %1 converted").arg(converted_);
    if (warned_ > 0) text += QStringLiteral(" (%1 with warnings)").arg(warned_);
    text += QStringLiteral(", %1 failed").arg(failed_);
    if (skipped_ > 0) text += QStringLiteral(", %1 skipped (result already there)").arg(skipped_);
    if (interrupted)
        text += QStringLiteral("; interrupted: %1 stopped, %2 not started")
                    .arg(stopped_)
                    .arg(total_ - done_);
    else if (finishedEarly)
        text += QStringLiteral("; finished early: %1 not started").arg(total_ - done_);
    text += QStringLiteral(" in ") + ClockText(clock_.elapsed());
    print(text);
}

QString ProgressReport::counter() const {
    return QStringLiteral("[%1/%2]").arg(done_).arg(total_);
}

// Does not draw the live line again: ended does so itself, and after other messages it returns
// with the next event that draws it.
void ProgressReport::print(const QString& text) {
    clearLiveLine();
    std::fputs((text + u'\n').toLocal8Bit().constData(), stream_);
    std::fflush(stream_);
}

// Writes nothing unless a live line stands, so no escape codes reach a stream that is not treated
// as a terminal.
void ProgressReport::clearLiveLine() {
    if (!liveLineShown_) return;
    std::fputs("\r\033[K", stream_);
    liveLineShown_ = false;
}

void ProgressReport::drawLiveLine() {
    if (!terminal_ || quiet_) return;
    // Time spent suspended is taken off, or it would pass for slow work in the estimate.
    const qint64 working = clock_.elapsed() - pausedFor_;
    QString line = QStringLiteral("%1 %2 failed, %3 elapsed")
                       .arg(counter())
                       .arg(failed_)
                       .arg(ClockText(working));
    if (pausedFor_ > 0) line += QStringLiteral(" (paused %1)").arg(ClockText(pausedFor_));
    // From how far the encoders have come into their files, each weighed by its length.
    if (const std::optional<qint64> left = BatchProgress::MillisecondsLeft(doneFraction_, working);
        left && done_ < total_)
        line += QStringLiteral(", ~%1 left").arg(ClockText(*left));
    // The names come last in the line, so a narrow terminal cuts them before the counts.
    QStringList names;
    for (const PlannedFile* item : std::as_const(inProgress_))
        names.append(PrintableText(GetFileNamePart(item->source)));
    if (!names.isEmpty()) line += QStringLiteral(": ") + names.join(QStringLiteral(", "));
    // Never as wide as the terminal: a full line would wrap, and "\r\e[K" clears only the
    // last row of a wrapped one.
    line = fitToColumns(line, std::max(1, TerminalWidth(stream_) - 1));
    clearLiveLine();
    std::fputs(line.toLocal8Bit().constData(), stream_);
    std::fflush(stream_);
    liveLineShown_ = true;
}
