// veltrano-convert: the window's conversion for scripts and servers (see --help).
#include "BatchPlan.h"
#include "BatchRun.h"
#include "CommandLine.h"
#include "ProgressReport.h"
#include "TerminalDialogs.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/PrintableText.h"
#include "engine/base/ProductInfo.h"
#include "engine/base/ProgramNames.h"
#include "engine/base/RuntimeError.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/scan/FolderScanner.h"
#include "engine/system/Environment.h"
#include "engine/system/FileSystem.h"
#include "engine/system/MachineLimits.h"
#include "engine/system/ProcessLauncher.h"
#include "engine/system/SleepInhibitor.h"
#include "engine/system/TrustedPaths.h"

#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
constexpr int ExitAllConverted = 0;
constexpr int ExitSomeFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

int usageError(const QString& reason) {
    std::fprintf(stderr,
                 "veltrano-convert: %s\nTry 'veltrano-convert --help' for more information.\n",
                 PrintableText(reason).toLocal8Bit().constData());
    return ExitUsage;
}

void printLine(std::FILE* stream, const QString& text) {
    std::fputs((text + u'\n').toLocal8Bit().constData(), stream);
}

// Where this executable lives: the encoder and the runner are beside it.
QString programFolder() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
}

int dryRun(const QList<BatchItem>& items, const ConversionBatch& batch) {
    bool allWouldConvert = true;
    for (const BatchItem& item : items) {
        const QString source = PrintableText(item.source);
        if (const std::optional<BatchOutcome> outcome = OutcomeWithoutEncoding(item, batch)) {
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
int jobsWithinLimits(int wanted) {
    QString reason;
    const int allowed = EncodersWithinLimits(wanted, &reason);
    if (!reason.isEmpty())
        printLine(stderr, QStringLiteral("veltrano-convert: warning: ") + reason);
    return allowed;
}

// Ctrl-C, SIGTERM and SIGHUP arrive as a readable descriptor, so the batch can stop its
// encoders and clean up instead of dying among them.
int stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    return ::signalfd(-1, &stops, SFD_CLOEXEC);
}
}  // namespace

int main(int argc, char** argv) {
    // Inherited as ignored, SIGCHLD would hide every encoder's end.
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGPIPE, SIG_IGN);  // a closed standard error must not end the batch midway
    // A file-size limit then fails the write that passes it (EFBIG), which is reported,
    // instead of killing the program without a word.
    ::signal(SIGXFSZ, SIG_IGN);

    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
        case CommandLine::Action::Help:
            std::fputs(UsageText().toLocal8Bit().constData(), stdout);
            return ExitAllConverted;
        case CommandLine::Action::Version:
            printLine(stdout, QStringLiteral("veltrano-convert ") + ProductInfo::Version);
            return ExitAllConverted;
        case CommandLine::Action::UsageError:
            return usageError(line.usageError);
        case CommandLine::Action::Convert:
            break;
    }
    const ConvertOptions& options = line.options;
    if (options.outputFolder && !QFileInfo(*options.outputFolder).isDir())
        return usageError(
            QStringLiteral("the output folder %1 does not exist").arg(*options.outputFolder));
    const QString encoderPath =
        options.encoder.value_or(programFolder() + PathSeparator + ProgramNames::Encoder);
    if (options.encoder && !QFileInfo(encoderPath).isFile())
        return usageError(QStringLiteral("there is no encoder at %1").arg(encoderPath));
    // A chosen encoder runs as this user: only one that no one else could have changed.
    const int chosenEncoder =
        options.encoder ? OpenTrustedFile(QFile::encodeName(encoderPath).constData()) : -1;
    if (options.encoder && chosenEncoder < 0)
        return usageError(QStringLiteral("the encoder %1 is not safe to run: it, or a folder "
                                         "above it, can be changed by another user")
                              .arg(encoderPath));

    FileSystem fileSystem;
    TerminalDialogs dialogs(stderr);
    FolderScanner scanner(fileSystem, dialogs);
    scanner.setLeftOutObserver(
        [](const QString& folder, const QList<FileSystem::LeftOut>& entries) {
            for (const FileSystem::LeftOut& what : entries)
                printLine(stderr, QStringLiteral("veltrano-convert: warning: left out %1: %2")
                                      .arg(PrintableText(what.pathIn(folder)), what.reason));
        });
    const BatchPlan plan(options, scanner);
    if (!plan.readError().isEmpty()) return usageError(plan.readError());
    if (plan.items().isEmpty()) {
        printLine(stderr, QStringLiteral("veltrano-convert: warning: nothing to convert: no "
                                         "files ending in .%1 were found")
                              .arg(SearchedExtensions(options).join(QStringLiteral(", ."))));
        return ExitAllConverted;
    }
    ConversionBatch batch;
    for (const BatchItem& item : plan.items()) batch.addSource(item.source);
    if (options.dryRun) return dryRun(plan.items(), batch);

    SystemEnvironment environment;
    try {
        batch.setEncoder(chosenEncoder >= 0 ? StagedEncoder::Stage(chosenEncoder, environment)
                                            : StagedEncoder::Stage(encoderPath, environment));
    } catch (const RuntimeError& error) {
        const QString reason = error.systemError()
                                   ? QString::fromLocal8Bit(::strerror(error.systemError()))
                                   : error.description();
        std::fprintf(stderr, "veltrano-convert: cannot use the encoder %s: %s\n",
                     PrintableText(encoderPath).toLocal8Bit().constData(),
                     reason.toLocal8Bit().constData());
        return ExitSomeFailed;
    }
    if (chosenEncoder >= 0) ::close(chosenEncoder);

    // Blocked before the bus's thread starts, which would otherwise take them and die.
    const int stopSignal = stopSignals();
    // An unattended batch of hours must not end with a sleeping laptop.
    std::unique_ptr<SleepInhibitor> awake;
    if (options.keepAwake) {
        awake = std::make_unique<SleepInhibitor>(SleepInhibitor::ReasonFor(plan.items().size()));
        if (!awake->isHeld() && !options.quiet)
            printLine(stderr, QStringLiteral("veltrano-convert: warning: cannot keep the computer "
                                             "awake (neither logind nor the desktop portal "
                                             "answered); it may sleep during the batch"));
    }
    PosixProcessLauncher launcher(programFolder() + PathSeparator + ProgramNames::Runner);
    ProgressReport report(stderr, ::isatty(STDERR_FILENO) == 1, options.quiet, plan.items().size());
    BatchRun run(launcher, batch, jobsWithinLimits(options.jobs), report);
    const BatchRun::End end = run.run(plan.items(), stopSignal);
    report.summary(end == BatchRun::End::Interrupted);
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
