#include "ConversionRun.h"

#include "OutputDestination.h"
#include "RunAndWait.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/EventLoop.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/FailureLog.h"
#include "engine/convert/FileConversion.h"
#include "engine/system/FileSystem.h"
#include "window/controls/TextProgressBar.h"
#include "window/controls/WindowPointer.h"
#include "window/filelist/FileList.h"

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

ConversionRun::ConversionRun(Parts parts, Dialogs& dialogs, const FileSystem& fileSystem,
                             const Environment& environment, ProcessLauncher& processes,
                             QString programFolder)
    : parts_(parts),
      dialogs_(dialogs),
      fileSystem_(fileSystem),
      environment_(environment),
      processes_(processes),
      programFolder_(std::move(programFolder)) {}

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
    else
        convertRows(trap);
    busy_ = false;  // [184]
}

void ConversionRun::convertRows(ErrorTrap& trap) {
    FileList& list = parts_.list;
    TextProgressBar& bar = parts_.progressBar;

    YieldToEventLoop();  // [108]
    ConversionBatch batch;
    trap.run(110, [&] {
        batch.setEncoder(StagedEncoder::Stage(
            programFolder_ + PathSeparator + ProgramNames::Encoder, environment_));
    });

    int rowCount = 0;
    FailureLog failureLog(FailureLog::defaultFilePath(environment_));
    trap.run(116, [&] {
        parts_.pointer.showBusy();  // before the count, so no row can be removed meanwhile
        rowCount = list.RowCount();
        for (int row = 1; row <= rowCount; ++row) batch.addSource(list.RowText(row));
    });
    for (int i = 1; i <= rowCount; ++i) {
        YieldToEventLoop();  // [118]
        trap.run(120, [&] { parts_.pointer.showBusy(); });
        trap.run(122,
                 [&] { bar.setValue(RoundHalfEven(100.0 * i / std::max(1, list.RowCount()))); });
        QString source;
        trap.run(124, [&] { source = list.RowText(i); });  // read once for the row
        if (source.isEmpty()) continue;                    // the row is gone: nothing to run
        trap.run(126,
                 [&] { bar.setText(QStringLiteral("Processing: ") + GetFileNamePart(source)); });
        YieldToEventLoop();  // [128]
        QString outputName;
        trap.run(132, [&] { outputName = OutputFileName(source); });
        QString output;
        trap.run(150, [&] {  // [148]-[154]: the folder the save option names
            output = parts_.destination.GetOutputFolder(source) + PathSeparator + outputName;
        });
        trap.run(156, [&] { output = CleanSeparators(output); });

        if (batch.isResultOfAnother(output, source)) {  // two rows, one result name
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                  QStringLiteral(": its result would replace the result of "
                                                 "another row."));
            });
            continue;
        }
        EncodeFailure failure = EncodeFailure::CannotStart;
        trap.run(164, [&] { failure = encode(batch, source, output, failureLog); });
        if (failure == EncodeFailure::WouldReplaceSource) {
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Skipped ") + source +
                                  QStringLiteral(": its result would replace the original."));
            });
            continue;
        }
        if (trap.test(166, [&] {
                return failure != EncodeFailure::None || !fileSystem_.isExistingFile(output);
            }))
            trap.run(168, [&] {
                dialogs_.showInfo(QStringLiteral("Failed to convert ") + source +
                                  QStringLiteral("."));
            });
    }  // [170]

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
    trap.run(172, [&] { parts_.pointer.showDefault(); });
    trap.run(174, [&] { bar.setValue(0); });
    trap.run(176, [&] { bar.setText(QStringLiteral("Progress Bar")); });
    trap.run(178, [&] { dialogs_.showInfo(QStringLiteral("Done.")); });
}

EncodeFailure ConversionRun::encode(ConversionBatch& batch, const QString& source,
                                    const QString& output, FailureLog& failureLog) {
    FileConversion conversion(batch, source, output);  // [158]-[162]
    // RunAndWait's start and wait, with the system's reason kept when it cannot start.
    if (const auto process = conversion.isReady() ? conversion.start(processes_) : nullptr) {
        TextProgressBar& bar = parts_.progressBar;
        const int code =
            WaitWithProgress(*process, &bar, bar.text(), bar.value(), parts_.list.RowCount());
        conversion.ended(code, process->outputTail());
    }
    const ConversionOutcome& outcome = conversion.outcome();
    for (const QString& warning : outcome.warnings)
        failureLog.record(source, QStringLiteral("warning: ") + warning, {});
    if (!outcome.converted()) failureLog.record(source, outcome.reason, outcome.outputLines);
    return outcome.failure;
}
