#include "ConversionRun.h"

#include "OutputDestination.h"
#include "RowConversions.h"
#include "RunAndWait.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/EventLoop.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/ProgramNames.h"
#include "engine/base/SettingsStore.h"
#include "engine/convert/BatchPlanner.h"
#include "engine/convert/BatchProgress.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/ConvertedBefore.h"
#include "engine/convert/ExpectedWork.h"
#include "engine/convert/FailureLog.h"
#include "engine/convert/FileConversion.h"
#include "engine/convert/OutputFileName.h"
#include "engine/system/FileSystem.h"
#include "engine/system/MachineLimits.h"
#include "engine/system/SleepInhibitor.h"
#include "window/controls/TextProgressBar.h"
#include "window/controls/WindowPointer.h"
#include "window/filelist/FileList.h"
#include "window/platform/Shell.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <future>

namespace {
// Runs blocking work on another thread while the window handles its events.
template <class Work>
void WhileHandlingEvents(Work work) {
    auto done = std::async(std::launch::async, work);
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        YieldToEventLoop();
}
}  // namespace

ConversionRun::ConversionRun(Parts parts, Dialogs& dialogs, Shell& shell,
                             const FileSystem& fileSystem, const Environment& environment,
                             const SettingsStore& settings, ProcessLauncher& processes,
                             QString programFolder)
    : parts_(parts),
      dialogs_(dialogs),
      shell_(shell),
      fileSystem_(fileSystem),
      environment_(environment),
      settings_(settings),
      processes_(processes),
      programFolder_(std::move(programFolder)) {}

void ConversionRun::PushButton2_Click() {
    ErrorTrap trap(dialogs_, QStringLiteral("Form1.PushButton2_Click"));
    if (busy_) {  // [100]
        // The first thing a user tries to stop a batch with.
        if (rows_ && !rows_->stopped() &&
            dialogs_.askYesNo(QStringLiteral("Stop converting? The files being converted now "
                                             "are stopped and left unconverted; the finished "
                                             "results are kept.")))
            rows_->stop();
        return;
    }
    busy_ = true;  // [102]
    if (trap.test(104, [&] { return parts_.list.RowCount() == 0; }))
        trap.run(182, [&] { dialogs_.showInfo(QStringLiteral("No files added.")); });
    else if (trap.test(106, [&] { return !parts_.destination.IsDestinationValid(); }))
        trap.run(180, [&] {
            dialogs_.showInfo(
                QStringLiteral("Folder does not exist. Please select another folder."));
        });
    else
        convertRows(trap);
    busy_ = false;  // [184]
}

void ConversionRun::convertRows(ErrorTrap& trap) {
    FileList& list = parts_.list;
    TextProgressBar& bar = parts_.progressBar;

    YieldToEventLoop();    // [108]
    list.ClearRowMarks();  // what became of the rows in the last batch
    // Where results go is fixed while the batch runs: the rows ahead already know.
    parts_.saveOption.setEnabled(false);
    ConversionBatch batch;
    // "KeepDates=0" in the settings gives results the time they were converted.
    batch.setKeepDates(settings_.get(SettingKey::KeepDates, QStringLiteral("1")).trimmed() !=
                       QStringLiteral("0"));
    // "Quality=high" asks for the encoder's finest constant quality; anything else is the
    // standard.
    batch.setQuality(EncodeQualityNamed(settings_.get(SettingKey::Quality, {}))
                         .value_or(EncodeQuality::Standard));
    trap.run(110, [&] {
        batch.setEncoder(StagedEncoder::Stage(
            programFolder_ + PathSeparator + ProgramNames::Encoder, environment_));
    });

    // The rows are taken as the run starts, and rows added at the end as it goes on; the
    // rows' order is fixed meanwhile, so encoders started ahead of a row's turn convert what
    // that row shows when its turn comes.
    QStringList sources;
    FailureLog failureLog(FailureLog::defaultFilePath(environment_));
    trap.run(116, [&] {
        parts_.pointer.showBusy();  // before the count, so no row can be removed meanwhile
        for (int row = 1; row <= list.RowCount(); ++row) sources.append(list.RowText(row));
        for (const QString& source : std::as_const(sources)) batch.addSource(source);
    });
    // A row named twice converts twice, as it always has: its result is the same.
    BatchPlanner planner(batch, BatchPlanner::Repeats::ConvertedAgain);
    planRows(trap, sources, planner);
    askToConvertAgain(planner);
    RowConversions rows(batch, processes_, EncodersWithinLimits(encodersWanted()));
    // Hands a planned row to the encoders and answers its weight in the time left. Its
    // header is read once: its work orders the rows started ahead, its playing time is its
    // weight; a row that is not encoded weighs nothing.
    auto enqueue = [&rows, &planner](int row) {
        using Fate = PlannedFile::Fate;
        const PlannedFile& planned = planner.files()[row - 1];
        const SourceWork work =
            planned.fate == Fate::Convert ? ExpectedWork(planned.source) : SourceWork{};
        if (planned.fate == Fate::Convert || planned.fate == Fate::SameResult)
            rows.add(row, planned.source, planned.output, work.work,
                     planned.fate == Fate::SameResult);
        return planned.fate == Fate::Convert ? work.seconds : 0.0;
    };
    std::vector<double> seconds(size_t(sources.size()), 0);
    for (int i = 1; i <= sources.size(); ++i) {
        if (i % 1000 == 0) YieldToEventLoop();  // a long list keeps the window responsive
        seconds[size_t(i - 1)] = enqueue(i);
    }
    BatchProgress progress(seconds);
    rows_ = &rows;
    failureLog_ = &failureLog;
    progress_ = &progress;
    rowsInBatch_ = int(sources.size());
    shownPercent_ = shownRowsLeft_ = -1;
    batchClock_.start();
    // A batch of hours runs unattended: the computer must not fall asleep under it.
    const SleepInhibitor awake(SleepInhibitor::ReasonFor(sources.size()));
    if (!awake.isHeld())
        failureLog.record(SleepInhibitor::ReasonFor(sources.size()),
                          QStringLiteral("the computer could not be kept awake (neither logind "
                                         "nor the desktop portal answered); it may sleep during "
                                         "the batch"),
                          {});
    int converted = 0, notConverted = 0;            // of the rows reported
    QList<bool> resultMade(sources.size(), false);  // by the first row of each result
    // Each row shows what became of it; one that shows another file by now (moved while
    // the batch ran) is left unmarked.
    auto markRow = [&](int row, RowMark mark) {
        if (row <= list.RowCount() && list.RowText(row) == sources[row - 1])
            list.MarkRow(row, mark);
    };

    // Rows added at the end while the batch runs join it.
    auto joinRowsAdded = [&] {
        QStringList added;
        for (int row = int(sources.size()) + 1; row <= list.RowCount(); ++row)
            added.append(list.RowText(row));
        if (added.isEmpty()) return;
        for (const QString& source : std::as_const(added)) batch.addSource(source);
        planRows(trap, added, planner);
        for (const QString& source : std::as_const(added)) {
            sources.append(source);
            resultMade.append(false);
            progress.add(enqueue(int(sources.size())));
        }
        rowsInBatch_ = int(sources.size());
    };
    for (int i = 1; !rows.stopped(); ++i) {
        joinRowsAdded();
        if (i > sources.size()) break;
        YieldToEventLoop();  // [118]
        trap.run(120, [&] { parts_.pointer.showBusy(); });
        trap.run(122,
                 [&] { bar.setValue(RoundHalfEven(100.0 * i / std::max(1, list.RowCount()))); });
        rowsReported_ = i - 1;
        if (i > 1) progress.setDone(size_t(i - 2));
        showWhereTheBatchStands();
        const QString& source = sources[i - 1];  // [124]
        trap.run(126,
                 [&] { bar.setText(QStringLiteral("Processing: ") + GetFileNamePart(source)); });
        YieldToEventLoop();  // [128]

        using Fate = PlannedFile::Fate;
        const PlannedFile planned = planner.files()[i - 1];
        const int firstOfResult = planned.fate == Fate::SameResult ? int(planned.other) + 1 : i;
        auto skippedForAnotherResult = [&] {
            ++notConverted;
            markRow(i, RowMark::Skipped);
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                  QStringLiteral(": its result would replace the result of "
                                                 "another row."));
            });
        };
        if (planned.fate == Fate::SameResult && resultMade[firstOfResult - 1]) {
            skippedForAnotherResult();
            continue;
        }
        if (planned.fate == Fate::KeptFromBefore) {  // the user chose to keep it
            resultMade[i - 1] = true;
            markRow(i, RowMark::Skipped);
            continue;
        }
        if (planned.fate == Fate::WouldReplaceSource) {
            const int replacedRow = int(planned.other) + 1;
            const QString replaced = replacedRow == i
                                         ? QStringLiteral("the original")
                                         : QStringLiteral("the source of row %1").arg(replacedRow);
            ++notConverted;
            markRow(i, RowMark::Skipped);
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                  QStringLiteral(": its result would replace ") + replaced + u'.');
            });
            continue;
        }
        EncodeFailure failure = EncodeFailure::CannotStart;
        trap.run(164, [&] { failure = encode(rows, i, failureLog); });
        if (failure == EncodeFailure::Stopped) break;  // the user stopped the batch
        // Two names for one file on a disk that does not tell letter case apart.
        if (failure == EncodeFailure::ResultOfAnother) {
            skippedForAnotherResult();
            continue;
        }
        if (trap.test(166, [&] {
                return failure != EncodeFailure::None ||
                       !fileSystem_.isExistingFile(planned.output);
            })) {
            ++notConverted;
            markRow(i, RowMark::Failed);
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Failed to convert ") + source +
                                  QStringLiteral("."));
            });
        } else {
            ++converted, resultMade[firstOfResult - 1] = true;
            markRow(i, RowMark::Converted);
        }
    }  // [170]
    if (rows.stopped()) {
        // What became of the rows that ran ahead goes to the failure log, as on closing.
        rows.waitForTheStopped();
        windowClosing();
    }
    rows_ = nullptr;
    failureLog_ = nullptr;
    progress_ = nullptr;

    // The new results last through a crash before "Done." shows; the disk may take a while,
    // and the window stays responsive meanwhile. A folder that cannot be flushed may lose
    // them: that is a failure too.
    QStringList unflushed;
    WhileHandlingEvents([&] { unflushed = batch.flush(); });
    for (const QString& folder : std::as_const(unflushed)) {
        failureLog.record(folder, QStringLiteral("the new results could not be saved to disk"), {});
        trap.run(168, [&] {
            dialogs_.showInfo(QStringLiteral("Failed to save the results in ") + folder +
                              QStringLiteral(" to disk."));
        });
    }
    shell_.clearBatchProgress();
    // The user may be elsewhere for a long batch: the desktop says it ended.
    if (!bar.isActiveWindow())
        shell_.notifyBatchEnded(
            QStringLiteral("%1 converted, %2 failed").arg(converted).arg(notConverted));
    bar.setStatus({});  // the batch is over
    parts_.saveOption.setEnabled(true);
    trap.run(172, [&] { parts_.pointer.showDefault(); });
    trap.run(174, [&] { bar.setValue(0); });
    trap.run(176, [&] { bar.setText(QStringLiteral("Progress Bar")); });
    trap.run(178, [&] { dialogs_.showInfo(QStringLiteral("Done.")); });
}

void ConversionRun::planRows(ErrorTrap& trap, const QStringList& sources, BatchPlanner& planner) {
    // Every row's result is known before any encoder starts, so that rows converted at once
    // never meet: of two rows with one result, the first is converted, and a later one only
    // at its turn when none before it was; a result that would replace a row's source is
    // never made.
    constexpr qsizetype RowsBetweenYields = 1000;  // a long list keeps the window responsive
    for (qsizetype planned = 0; planned < sources.size(); ++planned) {
        if (planned % RowsBetweenYields == RowsBetweenYields - 1) YieldToEventLoop();
        const QString& source = sources[planned];
        QString outputName;
        trap.run(132, [&] { outputName = OutputFileName(source); });
        QString output;
        trap.run(150, [&] {  // [148]-[154]: the folder the save option names
            output = parts_.destination.GetOutputFolder(source) + PathSeparator + outputName;
        });
        trap.run(156, [&] { output = CleanSeparators(output); });
        planner.add(source, output);
    }
}

void ConversionRun::askToConvertAgain(BatchPlanner& planner) {
    const QList<PlannedFile>& files = planner.files();
    QList<qsizetype> before;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i % 1000 == 999) YieldToEventLoop();  // a long list keeps the window responsive
        if (files[i].fate == PlannedFile::Fate::Convert &&
            WasConvertedBefore(files[i].source, files[i].output))
            before.append(i);
    }
    if (before.isEmpty() ||
        dialogs_.askYesNo(QStringLiteral("%1 of the %2 files were converted before. Convert "
                                         "them again?")
                              .arg(before.size())
                              .arg(files.size())))
        return;
    for (const qsizetype i : std::as_const(before)) planner.keepResult(i);
}

int ConversionRun::encodersWanted() const {
    // "Encoders" in the settings: 1 converts one row at a time; 0, absent or not a number,
    // one row per CPU.
    bool number = false;
    const int wanted = settings_.get(SettingKey::Encoders, QStringLiteral("0")).toInt(&number);
    return number && wanted > 0 ? wanted : 0;
}

EncodeFailure ConversionRun::encode(RowConversions& rows, int row, FailureLog& failureLog) {
    // [158]-[162] The conversion's request; [164] its wait (RunAndWait), while the rows
    // after it keep the other encoders busy. A row the system had nothing to spare for
    // while others ran is taken again.
    for (;;) {
        const std::optional<RowConversions::Turn> taken = rows.take(row);
        if (!taken) return EncodeFailure::Stopped;
        const RowConversions::Turn& turn = *taken;
        if (turn.process) {
            TextProgressBar& bar = parts_.progressBar;
            RunAndWait(*turn.process, &bar, bar.text(), bar.value(), parts_.list.RowCount(),
                       [&](int milliseconds) {
                           const bool ended = rows.waitForTurn(milliseconds);
                           showWhereTheBatchStands();
                           return ended;
                       });
        }
        if (rows.turnEnded()) {
            const EncodeFailure failure = turn.conversion.outcome().failure;
            if (failure != EncodeFailure::Stopped) record(turn.conversion, failureLog);
            return failure;
        }
    }
}

namespace {
// A time left as a person says it: no more precise than the estimate is.
QString RoughTime(qint64 milliseconds) {
    const qint64 minutes = (milliseconds + 59'999) / 60'000;
    if (minutes <= 1)
        return milliseconds < 60'000 ? QStringLiteral("less than a minute")
                                     : QStringLiteral("1 min");
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}
}  // namespace

void ConversionRun::showWhereTheBatchStands() {
    rows_->forEachRunning([this](int row, double encodedSeconds) {
        progress_->setPosition(size_t(row - 1), encodedSeconds);
    });
    const double done = progress_->fraction();
    QString status = QStringLiteral("%1 of %2 files").arg(rowsReported_).arg(rowsInBatch_);
    if (const std::optional<qint64> left =
            BatchProgress::MillisecondsLeft(done, batchClock_.elapsed()))
        status += QStringLiteral(", about %1 left").arg(RoughTime(*left));
    parts_.progressBar.setStatus(status);
    // The dock hears of it only when what it shows changes.
    const int percent = int(done * 100);
    const int rowsLeft = rowsInBatch_ - rowsReported_;
    if (percent == shownPercent_ && rowsLeft == shownRowsLeft_) return;
    shownPercent_ = percent;
    shownRowsLeft_ = rowsLeft;
    shell_.showBatchProgress(done, rowsLeft);
}

void ConversionRun::record(const FileConversion& conversion, FailureLog& failureLog) {
    const ConversionOutcome& outcome = conversion.outcome();
    for (const QString& warning : outcome.warnings)
        failureLog.record(conversion.source(), QStringLiteral("warning: ") + warning, {});
    if (!outcome.converted())
        failureLog.record(conversion.source(), outcome.reason, outcome.outputLines);
}

void ConversionRun::windowClosing() {
    if (!rows_) return;
    rows_->forEachUnreported([this](const QString& source, const FileConversion* settled) {
        if (settled && settled->outcome().failure == EncodeFailure::Stopped) return;
        if (settled)
            record(*settled, *failureLog_);
        else
            failureLog_->record(source,
                                QStringLiteral("the window was closed while it was being "
                                               "converted; its result is saved when complete"),
                                {});
    });
}
