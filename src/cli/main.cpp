// veltrano-convert: the window's conversion for scripts and servers (see --help).
#include "BatchPlan.h"
#include "CommandLine.h"
#include "Diagnostics.h"
#include "FolderWatch.h"
#include "ProgressReport.h"
#include "TerminalReports.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/PrintableText.h"
#include "engine/base/ProductInfo.h"
#include "engine/base/ProgramNames.h"
#include "engine/base/RuntimeError.h"
#include "engine/convert/Batch.h"
#include "engine/convert/BatchRun.h"
#include "engine/helpers/ProcessLauncher.h"
#include "engine/scan/FolderScanner.h"
#include "engine/system/DescriptorWait.h"
#include "engine/system/Environment.h"
#include "engine/system/FileSystem.h"
#include "engine/system/MachineLimits.h"
#include "engine/system/TrustedPaths.h"
#include "engine/terminal/StopSignals.h"
#include "engine/terminal/Terminal.h"
#include "files/OpenFiles.h"
#include "sandbox/Sandbox.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {
constexpr int ExitAllConverted = 0;
constexpr int ExitSomeFailed = 1;
constexpr int ExitInterrupted = 130;

void printLine(std::FILE* stream, const QString& text) {
    std::fputs((text + u'\n').toLocal8Bit().constData(), stream);
}

// Where this executable lives: the encoder and the runner are beside it.
QString programFolder() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
}

// The encoder the batch runs, opened when the user chose one; a usage error when it does
// not do.
struct EncoderChoice {
    QString path;
    int chosen = -1;  // the chosen file, checked and open
    std::optional<int> usageError;
};

EncoderChoice chooseEncoder(const ConvertOptions& options, const Diagnostics& diagnostics) {
    EncoderChoice choice;
    choice.path = options.encoder.value_or(programFolder() + PathSeparator + ProgramNames::Encoder);
    if (!options.encoder) return choice;
    if (!QFileInfo(choice.path).isFile()) {
        choice.usageError =
            diagnostics.usageError(QStringLiteral("there is no encoder at %1").arg(choice.path));
        return choice;
    }
    // A chosen encoder runs as this user: only one that no one else could have changed.
    choice.chosen = OpenTrustedFile(QFile::encodeName(choice.path).constData());
    if (choice.chosen < 0)
        choice.usageError = diagnostics.usageError(
            QStringLiteral("the encoder %1 is not safe to run: it, or a folder above it, can "
                           "be changed by another user")
                .arg(choice.path));
    return choice;
}

// Stages the encoder for the batch; false, having said why, when it cannot be used.
bool stageEncoder(ConversionBatch& batch, const EncoderChoice& encoder,
                  const Diagnostics& diagnostics) {
    SystemEnvironment environment;
    try {
        batch.setEncoder(encoder.chosen >= 0 ? StagedEncoder::Stage(encoder.chosen, environment)
                                             : StagedEncoder::Stage(encoder.path, environment));
    } catch (const RuntimeError& error) {
        const QString reason = error.systemError()
                                   ? QString::fromLocal8Bit(::strerror(error.systemError()))
                                   : error.description();
        diagnostics.error(
            QStringLiteral("cannot use the encoder %1: %2").arg(encoder.path, reason));
        return false;
    }
    int chosen = encoder.chosen;
    CloseFile(chosen);
    return true;
}

int dryRun(const QList<PlannedFile>& items) {
    bool allWouldConvert = true;
    for (const PlannedFile& item : items) {
        const QString source = PrintableText(item.source);
        if (const std::optional<BatchOutcome> outcome = OutcomeWithoutEncoding(item)) {
            printLine(stdout,
                      QStringLiteral("skip %1: %2").arg(source, PrintableText(outcome->reason)));
            if (outcome->kind == BatchOutcome::Kind::Failed) allWouldConvert = false;
        } else {
            printLine(stdout, source + QStringLiteral(" -> ") + PrintableText(item.output));
        }
    }
    return allWouldConvert ? ExitAllConverted : ExitSomeFailed;
}

// How many encoders run at once: as asked (default: one per usable CPU), within what the
// open-file limit and the memory allow, with a warning when that is fewer.
int jobsWithinLimits(int wanted, const Diagnostics& diagnostics) {
    QString reason;
    const int allowed = EncodersWithinLimits(wanted, &reason);
    if (!reason.isEmpty()) diagnostics.warning(reason);
    return allowed;
}

int exitStatusOf(BatchRun::End end) {
    switch (end) {
        case BatchRun::End::AllConverted:
            return ExitAllConverted;
        case BatchRun::End::SomeFailed:
            return ExitSomeFailed;
        case BatchRun::End::Interrupted:
            break;
    }
    return ExitInterrupted;
}

// Converts the sources `options` names, as one batch; `finishedEarly` tells whether SIGUSR1
// asked it to finish the files under way and start no more.
int convertBatch(const ConvertOptions& options, const Diagnostics& diagnostics,
                 const EncoderChoice& encoder, int stopSignals, bool* finishedEarly = nullptr) {
    FileSystem fileSystem;
    TerminalReports walkErrors(diagnostics);
    FolderScanner scanner(fileSystem, walkErrors);
    scanner.setLeftOutObserver(
        [&diagnostics](const QString& folder, const QList<FileSystem::LeftOut>& entries) {
            for (const FileSystem::LeftOut& what : entries)
                diagnostics.warning(
                    QStringLiteral("left out %1: %2").arg(what.pathIn(folder), what.reason));
        });
    Batch batch({.keepDates = options.keepDates,
                 .quality = options.quality,
                 .profile = options.profile,
                 .trashSources = options.trashSources,
                 .keepAwake = options.keepAwake,
                 .splitFiles = options.splitFiles,
                 .numberResults = options.numberResults,
                 .keepFolders = options.keepFolders && options.outputFolder.has_value(),
                 .afterEach = options.afterEach,
                 .afterEachOutput = 2});  // standard error
    const BatchPlan plan(options, scanner, batch.files());
    if (!plan.readError().isEmpty()) return diagnostics.usageError(plan.readError());
    if (plan.items().isEmpty()) {
        diagnostics.warning(QStringLiteral("nothing to convert: no files ending in .%1 were found")
                                .arg(SearchedExtensions(options).join(QStringLiteral(", ."))));
        return ExitAllConverted;
    }
    if (options.dryRun) return dryRun(plan.items());
    // The probe loads its libraries while the encoder is staged.
    batch.files().setProber(programFolder() + PathSeparator + ProgramNames::Prober);
    if (!stageEncoder(batch.files(), encoder, diagnostics)) return ExitSomeFailed;
    // Nothing of a batch outlives the command that runs it.
    PosixProcessLauncher launcher(programFolder() + PathSeparator + ProgramNames::Runner,
                                  PosixProcessLauncher::WhenThisProgramEnds::RunnersStop);
    ProgressReport report(stderr, IsTerminal(stderr), options.quiet, plan.items().size());
    batch.begin(plan.items(), report);
    BatchRun run(launcher, batch, jobsWithinLimits(options.jobs, diagnostics));
    const BatchRun::End end = run.run(stopSignals);
    report.summary(end == BatchRun::End::Interrupted, run.finishedEarly());
    if (finishedEarly) *finishedEarly = run.finishedEarly();
    return exitStatusOf(end);
}

// --watch: the folder's sources as they are, then each that comes in once it is complete,
// a batch at a time, until SIGINT or SIGTERM; SIGUSR1 ends it once the files under way are
// done. The folder is scanned once a second, however
// often it changes: shares whose changes the kernel hears nothing of are served as local
// disks are, and a folder that changes all the time costs no more than a quiet one.
int watch(const ConvertOptions& options, const Diagnostics& diagnostics,
          const EncoderChoice& encoder, int stopSignals) {
    if (!QFileInfo(*options.watchFolder).isDir())
        return diagnostics.usageError(
            QStringLiteral("the folder %1 to watch does not exist").arg(*options.watchFolder));
    constexpr int RescanMilliseconds = 1000;
    FolderWatch folder(options);
    FileSystem fileSystem;
    TerminalReports walkErrors(diagnostics);
    FolderScanner scanner(fileSystem, walkErrors);
    for (;;) {
        if (const QStringList ready = folder.ready(scanner); !ready.isEmpty()) {
            ConvertOptions batch = options;
            batch.watchFolder.reset();
            batch.paths.clear();
            for (const QString& source : ready) batch.paths.append(QFile::encodeName(source));
            bool finishedEarly = false;
            const int status =
                convertBatch(batch, diagnostics, encoder, stopSignals, &finishedEarly);
            folder.taken(ready);
            if (status == ExitInterrupted || finishedEarly) return status;
            continue;
        }
        if (WaitForReadable({stopSignals}, RescanMilliseconds)[0]) {
            const SignalRequest asked = ReadStopSignal(stopSignals);
            if (asked == SignalRequest::Stop) return ExitInterrupted;
            if (asked == SignalRequest::Finish) return ExitAllConverted;
            if (asked == SignalRequest::Pause) SuspendThisProgram();
        }
    }
}

int convert(const ConvertOptions& options, const Diagnostics& diagnostics) {
    if (options.outputFolder && !QFileInfo(*options.outputFolder).isDir())
        return diagnostics.usageError(
            QStringLiteral("the output folder %1 does not exist").arg(*options.outputFolder));
    const EncoderChoice encoder = chooseEncoder(options, diagnostics);
    if (encoder.usageError) return *encoder.usageError;
    const int stopSignals = OpenStopSignals();  // before the bus's thread starts
    if (options.watchFolder) return watch(options, diagnostics, encoder, stopSignals);
    return convertBatch(options, diagnostics, encoder, stopSignals);
}
}  // namespace

int main(int argc, char** argv) {
    TakeChargeOfSignals();
    RaiseOpenFileLimit();
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
    const CommandLine line = ParseCommandLine(arguments);
    Diagnostics diagnostics(stderr);
    diagnostics.setQuiet(line.options.quiet);
    switch (line.action) {
        case CommandLine::Action::Help:
            std::fputs(UsageText().toLocal8Bit().constData(), stdout);
            return ExitAllConverted;
        case CommandLine::Action::Version:
            printLine(stdout, Diagnostics::Program + u' ' + ProductInfo::Version);
            // What a crafted source meets in the encoder and the probe, on this kernel.
            printLine(stdout, QStringLiteral("sandbox: ") +
                                  QString::fromStdString(Sandbox::Describe(Sandbox::Offered())));
            return ExitAllConverted;
        case CommandLine::Action::UsageError:
            return diagnostics.usageError(line.usageError);
        case CommandLine::Action::Convert:
            break;
    }
    return convert(line.options, diagnostics);
}
