#include "ConversionRun.h"

#include "OutputDestination.h"
#include "RunAndWait.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/EventLoop.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/ProgramNames.h"
#include "engine/base/SettingsStore.h"
#include "engine/convert/Batch.h"
#include "engine/convert/BatchPlanner.h"
#include "engine/convert/BatchProgress.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/FailureLog.h"
#include "engine/convert/FileConversion.h"
#include "engine/convert/KeptFolders.h"
#include "engine/convert/RowConversions.h"
#include "engine/desktop/Journal.h"
#include "engine/desktop/SleepInhibitor.h"
#include "engine/helpers/AfterEachCommand.h"
#include "engine/system/DescriptorWait.h"
#include "engine/system/FileSystem.h"
#include "engine/system/MachineLimits.h"
#include "window/controls/TextProgressBar.h"
#include "window/controls/WindowPointer.h"
#include "window/filelist/FileList.h"
#include "window/platform/Shell.h"

#include <QElapsedTimer>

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

constexpr qsizetype RowsBetweenYields = 1000;  // a long list keeps the window responsive
}  // namespace

// A run's rows as it converts them. The batch tells it what it cannot show row by row: a
// computer that may sleep, results that could not be saved to disk.
struct ConversionRun::Running final : BatchObserver {
    Running(ErrorTrap& trap, Dialogs& dialogs, TextProgressBar& bar, Batch& batch,
            RowConversions& rows, FailureLog& failureLog, QStringList sources)
        : trap(trap),
          dialogs(dialogs),
          bar(bar),
          batch(batch),
          rows(rows),
          failureLog(failureLog),
          sources(std::move(sources)) {}

    void started(const PlannedFile&) override {}
    void ended(const PlannedFile&, const BatchOutcome&) override {}
    void notKeptAwake() override {
        failureLog.record(SleepInhibitor::ReasonFor(sources.size()),
                          QStringLiteral("the computer could not be kept awake (neither logind "
                                         "nor the desktop portal answered); it may sleep during "
                                         "the batch"),
                          {});
    }
    // A folder that cannot be flushed may lose its new results: that is a failure too.
    void notSaved(const QString& folder) override {
        failureLog.record(folder, QStringLiteral("the new results could not be saved to disk"), {});
        trap.run(168, [&] {
            dialogs.showInfo(QStringLiteral("Failed to save the results in ") + folder +
                             QStringLiteral(" to disk."));
        });
    }

    // The user's command after a row failed: a warning in the failure log, as others are.
    void warned(const PlannedFile& item, const QString& warning) override {
        failureLog.record(item.source, QStringLiteral("warning: ") + warning, {}, item.output);
    }
    void waitingForCommands(const QStringList& waitedFor, int seconds) override {
        QStringList names;
        for (const QString& source : waitedFor) names << GetFileNamePart(source);
        bar.setText(QStringLiteral("Waiting for the command after %1 (at most %2 s)")
                        .arg(names.join(QStringLiteral(", ")))
                        .arg(seconds));
    }

    ErrorTrap& trap;
    Dialogs& dialogs;
    TextProgressBar& bar;
    Batch& batch;
    RowConversions& rows;
    FailureLog& failureLog;
    QStringList sources;      // the rows as the run started
    QStringList outputNames;  // each row's result's name; its folder may change meanwhile
    bool planned = false;     // the rows have been planned once
    int committed = 0;        // rows up to this one have had their turn: never planned anew
    int reported = 0;
    QElapsedTimer clock;
    qint64 pausedMilliseconds = 0;
    QElapsedTimer pausedSince;                  // while paused
    int shownPercent = -1, shownRowsLeft = -1;  // on the dock
};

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

ConversionRun::~ConversionRun() = default;

void ConversionRun::PushButton2_Click() {
    ErrorTrap trap(dialogs_, QStringLiteral("Form1.PushButton2_Click"));
    if (busy_) return;  // [100]
    busy_ = true;       // [102]
    if (trap.test(104, [&] { return parts_.list.RowCount() == 0; }))
        trap.run(182, [&] { dialogs_.showInfo(QStringLiteral("No files added.")); });
    else if (trap.test(106, [&] { return !parts_.destination.IsDestinationValid(); }))
        trap.run(180, [&] {
            dialogs_.showInfo(
                QStringLiteral("Folder does not exist. Please select another folder."));
        });
    else if (QString why; !outputNameTemplate(why))  // nothing starts that it would misname
        dialogs_.showInfo(QStringLiteral("The setting OutputName cannot name the results: ") + why +
                          u'.');
    else if (QString why; !afterEachCommand(why))
        dialogs_.showInfo(QStringLiteral("The setting AfterEach cannot be run: ") + why + u'.');
    else
        convertRows(trap);
    busy_ = false;  // [184]
}

BatchOptions ConversionRun::batchOptions() const {
    BatchOptions options;
    // "KeepDates=0" in the settings gives results the time they were converted.
    options.keepDates =
        settings_.get(SettingKey::KeepDates, QStringLiteral("1")).trimmed() != QStringLiteral("0");
    // "Quality=high" asks for the encoder's finest constant quality; anything else is the
    // standard.
    options.quality = EncodeQualityNamed(settings_.get(SettingKey::Quality, {}))
                          .value_or(EncodeQuality::Standard);
    // "Profile=players" makes results for home players; anything else is the standard.
    options.profile = EncodeProfileNamed(settings_.get(SettingKey::Profile, {}))
                          .value_or(EncodeProfile::Standard);
    // "AfterConvert=trash": each source goes to the trash once its result is checked; one
    // that stays says why in the failure log.
    options.trashSources = settings_.get(SettingKey::AfterConvert, QStringLiteral("keep"))
                               .trimmed()
                               .compare(QLatin1String("trash"), Qt::CaseInsensitive) == 0;
    // "KeepFolders=1": results into the chosen folder keep their sources' folders.
    options.keepFolders = settings_.get(SettingKey::KeepFolders, QStringLiteral("0")).trimmed() ==
                          QStringLiteral("1");
    // "IfExists=number": a result there stays, and the new one takes "clip (2).avi", ...
    options.numberResults = ifExists() == QStringLiteral("number");
    // "SplitFiles=0": a long file is never converted in pieces on idle encoders.
    options.splitFiles =
        settings_.get(SettingKey::SplitFiles, QStringLiteral("1")).trimmed() != QStringLiteral("0");
    return options;
}

QString ConversionRun::ifExists() const {
    return settings_.get(SettingKey::IfExists, QStringLiteral("replace")).trimmed().toLower();
}

std::optional<QStringList> ConversionRun::afterEachCommand(QString& why) const {
    // "AfterEach=PROGRAM ARG..." runs the user's command after each result.
    const QString text = settings_.get(SettingKey::AfterEach, {});
    if (text.trimmed().isEmpty()) return QStringList();
    return AfterEachCommand::Read(text, why);
}

std::optional<OutputNameTemplate> ConversionRun::outputNameTemplate(QString& why) const {
    // "OutputName={date} {name}" names results by a template; without it, as the source.
    const QString text = settings_.get(SettingKey::OutputName, {});
    if (text.isEmpty()) return OutputNameTemplate();
    return OutputNameTemplate::Read(text, why);
}

void ConversionRun::convertRows(ErrorTrap& trap) {
    FileList& list = parts_.list;
    TextProgressBar& bar = parts_.progressBar;

    YieldToEventLoop();    // [108]
    list.ClearRowMarks();  // what became of the rows in the last run
    BatchOptions options = batchOptions();
    // The command's output goes to the journal, as the window's own words do.
    QString refusedCommand;
    options.afterEach = afterEachCommand(refusedCommand).value_or(QStringList());
    std::optional<JournalStream> journal;
    if (!options.afterEach.isEmpty()) journal.emplace("veltrano");
    if (journal && journal->descriptor() >= 0) options.afterEachOutput = journal->descriptor();
    QString refused;
    const OutputNameTemplate names = outputNameTemplate(refused).value_or(OutputNameTemplate());
    Batch batch(options);
    ConversionBatch& files = batch.files();
    // The probe loads its libraries while the encoder is staged.
    files.setProber(programFolder_ + PathSeparator + ProgramNames::Prober);
    trap.run(110, [&] {
        files.setEncoder(StagedEncoder::Stage(
            programFolder_ + PathSeparator + ProgramNames::Encoder, environment_));
    });

    // The run converts the rows the list has as it starts, whatever becomes of the list
    // meanwhile: rows added wait for the next run, rows moved keep what they showed.
    QStringList sources;
    trap.run(116, [&] {
        parts_.pointer.showBusy();  // before the count, so no row can be removed meanwhile
        for (int row = 1; row <= list.RowCount(); ++row) sources.append(list.RowText(row));
        for (const QString& source : std::as_const(sources)) files.addSource(source);
    });
    FailureLog failureLog = FailureLog::Chosen(settings_, environment_);
    RowConversions rows(files, processes_, EncodersWithinLimits(encodersWanted()));
    // The window answers while the probe reads a source or counts a result's frames, and
    // the user's stop ends that at once; the flush at the end waits with it.
    files.setStopAsked([&rows] { return rows.stopped(); });
    files.setAnswerWait([](int answer, int milliseconds) {
        const bool readable = WaitForReadable({answer}, milliseconds).front();
        YieldToEventLoop();
        return readable;
    });
    batch.setBlockingWait([](const std::function<void()>& work) { WhileHandlingEvents(work); });
    Running run(trap, dialogs_, bar, batch, rows, failureLog, sources);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (i % RowsBetweenYields == RowsBetweenYields - 1) YieldToEventLoop();
        QString outputName;
        trap.run(132, [&] {  // [132]-[146]
            outputName = names.nameFor(sources[i], options.profile, options.quality);
        });
        run.outputNames.append(outputName);
    }
    shell_.cancelWhenDone();  // what the run before asked for is its own
    planRows(run);
    rows.setBeforeStarting([this, &run] { planAnewIfMoved(run); });
    running_ = &run;
    run.clock.start();
    int converted = 0, notConverted = 0;  // of the rows reported
    bool updateTold = false;
    // What became of each row is told to screen readers; a row that shows another file by
    // now (moved while the run went on) is left as it is.
    auto markRow = [&](int row, RowMark mark) {
        if (row <= list.RowCount() && list.RowText(row) == sources[row - 1])
            list.MarkRow(row, mark);
    };

    for (int i = 1; i <= sources.size() && !rows.stopped(); ++i) {
        // Asked to finish the files under way: a row not started stays as it is.
        if (rows.finishing() && !rows.hasStarted(i)) continue;
        YieldToEventLoop();  // [118]
        trap.run(120, [&] { parts_.pointer.showBusy(); });
        trap.run(122,
                 [&] { bar.setValue(RoundHalfEven(100.0 * i / std::max(1, list.RowCount()))); });
        run.reported = i - 1;
        showWhereTheBatchStands();
        const QString& source = sources[i - 1];  // [124]
        trap.run(126,
                 [&] { bar.setText(QStringLiteral("Processing: ") + GetFileNamePart(source)); });
        YieldToEventLoop();  // [128]

        planAnewIfMoved(run);  // a change of the save option until now reaches this row
        run.committed = i;
        const PlannedFile planned = batch.items()[i - 1];
        using Fate = PlannedFile::Fate;
        auto skippedForAnotherResult = [&] {
            ++notConverted;
            markRow(i, RowMark::Skipped);
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                  QStringLiteral(": its result would replace the result of "
                                                 "another row."));
            });
        };
        // A row the plan alone decides: its result is there already, another row makes it,
        // or it would replace a source.
        if (std::optional<BatchOutcome> decided = batch.outcomeWithoutEncoding(i - 1)) {
            const BatchOutcome told = batch.report(i - 1, std::move(*decided));
            recordStayingSource(told, planned, failureLog);
            if (planned.fate == Fate::KeptFromBefore) {  // "SkipExisting=1"
                markRow(i, RowMark::Skipped);
                failureLog.record(source,
                                  QStringLiteral("skipped: its result is there already and was "
                                                 "kept (SkipExisting=1): ") +
                                      planned.output,
                                  {}, planned.output);
            } else if (planned.fate == Fate::Placeless) {
                ++notConverted;
                markRow(i, RowMark::Failed);
                failureLog.record(source, told.reason, {}, planned.output);
                trap.run(168, [&] {
                    dialogs_.showInfo(QStringLiteral("Failed to convert ") + source +
                                      QStringLiteral("."));
                });
            } else if (planned.fate == Fate::WouldReplaceSource) {
                const int replacedRow = int(planned.other) + 1;
                const QString replaced =
                    replacedRow == i ? QStringLiteral("the original")
                                     : QStringLiteral("the source of row %1").arg(replacedRow);
                ++notConverted;
                markRow(i, RowMark::Skipped);
                trap.run(168, [&] {
                    dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                      QStringLiteral(": its result would replace ") + replaced +
                                      u'.');
                });
            } else {
                skippedForAnotherResult();
            }
            continue;
        }
        ConversionOutcome outcome{EncodeFailure::CannotStart, {}, {}, {}};
        trap.run(164, [&] { outcome = encode(i); });
        if (rows.finishing() && !rows.hasStarted(i)) continue;  // it never started
        // A result the encoder's end says was placed, but that is not there, was not made.
        if (trap.test(166, [&] {
                return outcome.failure == EncodeFailure::None &&
                       !fileSystem_.isExistingFile(outcome.placedAs.isEmpty() ? planned.output
                                                                              : outcome.placedAs);
            }))
            outcome = {EncodeFailure::IncompleteResult,
                       DescribeFailure(EncodeFailure::IncompleteResult, 0),
                       {},
                       {}};
        const BatchOutcome told = batch.ended(i - 1, outcome);
        record(told, planned, failureLog);
        if (told.failure == EncodeFailure::Stopped) {  // the user stopped the run
            markRow(i, RowMark::Skipped);
            break;
        }
        if (told.failure == EncodeFailure::Skipped) {  // the user stopped this one file
            markRow(i, RowMark::Skipped);
            continue;
        }
        // Two names for one file on a disk that does not tell letter case apart.
        if (told.failure == EncodeFailure::ResultOfAnother) {
            skippedForAnotherResult();
            continue;
        }
        if (told.kind != BatchOutcome::Kind::Converted) {
            ++notConverted;
            markRow(i, RowMark::Failed);
            // An upgrade under way fails every row left alike: the reason is told once.
            if (told.failure == EncodeFailure::HelperUpdated && !updateTold) {
                updateTold = true;
                trap.run(168, [&] {
                    dialogs_.showInfo(DescribeFailure(EncodeFailure::HelperUpdated, 0));
                });
            }
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Failed to convert ") + source +
                                  QStringLiteral("."));
            });
        } else {
            ++converted;
            markRow(i, RowMark::Converted);
        }
    }  // [170]
    if (rows.stopped()) {
        rows.waitForTheStopped();
        // Every row that ran says what became of it: converted or failed ahead of its turn,
        // or stopped before it was converted.
        rows.forEachUnreported([&](int row, const QString&, const FileConversion* settled) {
            const EncodeFailure failure =
                settled ? settled->outcome().failure : EncodeFailure::Stopped;
            markRow(row, failure == EncodeFailure::None ? RowMark::Converted
                         : failure == EncodeFailure::Stopped || failure == EncodeFailure::Skipped
                             ? RowMark::Skipped
                             : RowMark::Failed);
        });
        // And to the failure log, as on closing.
        windowClosing();
        batch.endCommands();  // the user's commands end with the batch
    } else {
        // The user's commands that run on are waited for, the bar naming them; Escape
        // ends them.
        batch.waitForCommands([&rows] { return rows.stopped(); },
                              [](int milliseconds) {
                                  WaitForReadable({}, milliseconds);
                                  YieldToEventLoop();
                              });
    }
    running_ = nullptr;

    // The new results last through a crash before "Done." shows; the disk may take a while,
    // and the window stays responsive meanwhile. Then the computer may sleep again, which
    // suspending or powering off needs.
    batch.finish();
    shell_.clearBatchProgress();
    // A run the user stopped is not followed by either: they are there.
    if (whenDone_ != WhenDone::DoNothing && !rows.stopped()) shell_.actWhenDone(whenDone_);
    whenDone_ = WhenDone::DoNothing;
    // The user may be elsewhere for a long batch: the desktop says it ended.
    if (!bar.isActiveWindow())
        shell_.notifyBatchEnded(QStringLiteral("%1%2 converted, %3 failed")
                                    .arg(rows.stopped() ? QStringLiteral("Stopped: ") : QString())
                                    .arg(converted)
                                    .arg(notConverted));
    bar.setStatus({});  // the batch is over
    trap.run(172, [&] { parts_.pointer.showDefault(); });
    trap.run(174, [&] { bar.setValue(0); });
    trap.run(176, [&] { bar.setText(QStringLiteral("Progress Bar")); });
    trap.run(178, [&] { dialogs_.showInfo(QStringLiteral("Done.")); });
}

void ConversionRun::planRows(Running& run) {
    // Every row's result is known before its encoder starts, so that rows converted at once
    // never meet: of two rows with one result, the first is converted, and a later one only
    // at its turn when none before it was; a result that would replace a row's source is
    // never made.
    using Fate = PlannedFile::Fate;
    destinationChanged_ = false;
    const bool firstPlan = !run.planned;
    const int rowCount = int(run.sources.size());
    const QList<PlannedFile> before = run.batch.items();
    auto started = [&](int row) {
        return !firstPlan && (row <= run.committed || run.rows.hasStarted(row));
    };
    BatchPlanner planner(run.batch.files(), BatchPlanner::Repeats::ConvertedAgain);
    // Rows started ahead of their turn keep their results against the rows before them.
    for (int row = run.committed + 1; row <= rowCount; ++row)
        if (started(row))
            planner.reserveResult(row - 1, run.sources[row - 1], before[row - 1].output);
    // "SkipExisting=1" (or "IfExists=skip") keeps the results already there.
    const bool skipExisting =
        settings_.get(SettingKey::SkipExisting, QStringLiteral("0")).trimmed() ==
            QStringLiteral("1") ||
        ifExists() == QStringLiteral("skip");
    // "KeepFolders=1": results into the chosen folder keep their sources' folders below the
    // deepest folder that holds every row.
    const bool keepFolders = run.batch.options().keepFolders;
    const QString root = keepFolders ? DeepestCommonFolder(run.sources) : QString();
    for (int row = 1; row <= rowCount; ++row) {
        if (firstPlan && row % RowsBetweenYields == 0) YieldToEventLoop();
        const QString& source = run.sources[row - 1];
        if (started(row)) {
            planner.add(source, before[row - 1].output);
            continue;
        }
        QString output;
        run.trap.run(150, [&] {  // [148]-[154]: the folder the save option names
            output = parts_.destination.GetOutputFolder(source) + PathSeparator +
                     run.outputNames[row - 1];
        });
        if (keepFolders && parts_.destination.IntoChosenFolder()) {
            QString why;
            const std::optional<QString> below = FolderBelow(root, source, why);
            if (!below) {
                planner.addPlaceless(source, why);
                continue;
            }
            output = parts_.destination.GetOutputFolder(source) + PathSeparator + *below +
                     PathSeparator + run.outputNames[row - 1];
        }
        run.trap.run(156, [&] { output = CleanSeparators(output); });
        planner.add(source, output);
        if (skipExisting) planner.keepResultIfThere(row - 1);
    }
    if (firstPlan) {
        run.batch.begin(planner.files(), run);
        run.planned = true;
    }

    // The encoders learn of each row not started. A row's header is read once: its work
    // orders the rows started ahead, its playing time weighs it in the time left.
    for (int row = run.committed + 1; row <= rowCount; ++row) {
        if (started(row)) continue;
        if (firstPlan && row % RowsBetweenYields == 0) YieldToEventLoop();
        const PlannedFile& file = planner.files()[row - 1];
        if (!firstPlan) run.batch.replan(row - 1, file);
        std::optional<RowConversions::Plan> plan;
        if (file.fate == Fate::Convert)
            plan = RowConversions::Plan{file.output, run.batch.expectedWork(row - 1).work};
        else if (file.fate == Fate::SameResult)
            plan = RowConversions::Plan{file.output, -1, true};
        if (firstPlan)
            run.rows.add(file.source, plan);
        else
            run.rows.replan(row, plan);
    }
}

void ConversionRun::planAnewIfMoved(Running& run) {
    // A place Start would refuse (an emptied box, a folder that is not there) is not taken:
    // the rows not started keep the last one it accepts until the box names one again.
    if (destinationChanged_ && parts_.destination.IsDestinationValid()) planRows(run);
}

void ConversionRun::askToStop() {
    if (!running_ || running_->rows.stopped()) return;
    const bool stop = dialogs_.askYesNo(
        QStringLiteral("Stop converting? The files being converted now are stopped and left "
                       "unconverted; the finished results are kept."));
    // The run may have ended while the question was up.
    if (stop && running_ && !running_->rows.stopped()) running_->rows.stop();
}

void ConversionRun::finishCurrent() {
    if (!running_ || running_->rows.stopped() || running_->rows.finishing()) return;
    running_->rows.finishCurrent();
    if (running_->pausedSince.isValid()) {  // resumed, to finish
        running_->pausedMilliseconds += running_->pausedSince.elapsed();
        running_->pausedSince.invalidate();
    }
}

bool ConversionRun::finishing() const {
    return running_ && running_->rows.finishing();
}

void ConversionRun::pause() {
    if (!running_ || running_->rows.stopped() || running_->rows.paused()) return;
    running_->rows.pause();
    running_->pausedSince.start();
}

void ConversionRun::resume() {
    if (!paused()) return;
    running_->rows.resume();
    running_->pausedMilliseconds += running_->pausedSince.elapsed();
    running_->pausedSince.invalidate();
}

bool ConversionRun::paused() const {
    return running_ && running_->rows.paused();
}

void ConversionRun::forEachConverting(
    const std::function<void(int row, const QString& source)>& visit) const {
    if (!running_) return;
    running_->rows.forEachUnreported(
        [&](int row, const QString& source, const FileConversion* settled) {
            if (!settled) visit(row, source);
        });
}

void ConversionRun::skip(int row) {
    if (running_ && !running_->rows.stopped()) running_->rows.skip(row);
}

int ConversionRun::encodersWanted() const {
    // "Encoders" in the settings: 1 converts one row at a time; 0, absent or not a number,
    // one row per CPU.
    bool number = false;
    const int wanted = settings_.get(SettingKey::Encoders, QStringLiteral("0")).toInt(&number);
    return number && wanted > 0 ? wanted : 0;
}

ConversionOutcome ConversionRun::encode(int row) {
    RowConversions& rows = running_->rows;
    // [158]-[162] The conversion's request; [164] its wait (RunAndWait), while the rows
    // after it keep the other encoders busy. A row the system had nothing to spare for
    // while others ran is taken again.
    for (;;) {
        const std::optional<RowConversions::Turn> taken = rows.take(row);
        if (!taken) return {EncodeFailure::Stopped, {}, {}, {}};
        const RowConversions::Turn& turn = *taken;
        if (turn.process) {
            TextProgressBar& bar = parts_.progressBar;
            RunAndWait(
                *turn.process, &bar, bar.text(), bar.value(), parts_.list.RowCount(),
                [&](int milliseconds) {
                    const bool ended = rows.waitForTurn(milliseconds);
                    showWhereTheBatchStands();
                    return ended;
                },
                [&rows] { return rows.paused(); });
        }
        if (rows.turnEnded()) return turn.conversion.outcome();
    }
}

namespace {
// A time left as a person says it: no more precise than the estimate is.
QString RoughTime(qint64 milliseconds) {
    const qint64 minutes = (milliseconds + 59'999) / 60'000;
    if (milliseconds < 60'000) return QStringLiteral("less than a minute");
    if (minutes <= 1) return QStringLiteral("about 1 min");
    if (minutes < 60) return QStringLiteral("about %1 min").arg(minutes);
    return QStringLiteral("about %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}
}  // namespace

void ConversionRun::showWhereTheBatchStands() {
    Running& run = *running_;
    run.batch.tend();
    run.rows.forEachRunning(
        [&run](int row, double encodedSeconds) { run.batch.setPosition(row - 1, encodedSeconds); });
    const double done = run.batch.doneFraction();
    const int rowCount = int(run.sources.size());
    QString status = QStringLiteral("%1 of %2 files").arg(run.reported).arg(rowCount);
    // Time spent paused is no time worked.
    const qint64 worked = run.clock.elapsed() - run.pausedMilliseconds -
                          (run.pausedSince.isValid() ? run.pausedSince.elapsed() : 0);
    if (run.rows.paused())
        status += QStringLiteral(", paused");
    else if (const std::optional<qint64> left = BatchProgress::MillisecondsLeft(done, worked))
        status += QStringLiteral(", %1 left").arg(RoughTime(*left));
    parts_.progressBar.setStatus(status);
    // The dock hears of it only when what it shows changes.
    const int percent = int(done * 100);
    const int rowsLeft = rowCount - run.reported;
    if (percent == run.shownPercent && rowsLeft == run.shownRowsLeft) return;
    run.shownPercent = percent;
    run.shownRowsLeft = rowsLeft;
    shell_.showBatchProgress(done, rowsLeft);
}

void ConversionRun::record(const BatchOutcome& outcome, const PlannedFile& file,
                           FailureLog& failureLog) {
    for (const QString& warning : outcome.warnings)
        failureLog.record(file.source, QStringLiteral("warning: ") + warning, {}, file.output);
    if (outcome.kind == BatchOutcome::Kind::Failed)
        failureLog.record(file.source, outcome.reason, outcome.outputLines, file.output);
    recordStayingSource(outcome, file, failureLog);
}

void ConversionRun::recordStayingSource(const BatchOutcome& outcome, const PlannedFile& file,
                                        FailureLog& failureLog) {
    if (!outcome.sourceStays.isEmpty())
        failureLog.record(file.source, outcome.sourceStays, {}, file.output);
}

void ConversionRun::windowClosing() {
    shell_.cancelWhenDone();  // nobody would be there to cancel it
    if (!running_) return;
    resume();  // nothing is left suspended with no one to resume it
    FailureLog& failureLog = running_->failureLog;
    running_->rows.forEachUnreported(
        [&failureLog](int, const QString& source, const FileConversion* settled) {
            // A stopped or skipped one logs nothing.
            if (settled)
                record(BatchOutcome::of(settled->outcome()), {settled->source(), settled->output()},
                       failureLog);
            else
                failureLog.record(source,
                                  QStringLiteral("the window was closed while it was being "
                                                 "converted; its result is saved when complete"),
                                  {});
        });
}
