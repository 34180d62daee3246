// veltrano-convert against the plain tools a script would use instead: `xargs -P 2` and a
// serial shell loop running the same encoder over the same small WMV files. Then one long
// batch in this process, to see that memory and descriptors do not grow per file.
#include "BenchSupport.h"
#include "Fixtures.h"
#include "cli/BatchPlan.h"
#include "cli/TerminalReports.h"
#include "engine/convert/Batch.h"
#include "engine/convert/BatchRun.h"
#include "engine/scan/FolderScanner.h"
#include "engine/system/Environment.h"
#include "engine/system/MachineLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <cstdio>

namespace {
const QString ProgramFolder = QStringLiteral(VELTRANO_PROGRAM_FOLDER);

// One file through the encoder as a script would write it: $1 source, $2 encoder, $3 output folder.
const QString EncodeOne = QStringLiteral(
    "n=${1##*/}; \"$2\" \"$1\" -ofps 25 -ovc lavc -oac copy -mc 0 -o \"$3/${n%.*}.avi\" "
    "</dev/null >/dev/null 2>&1");

// The kernel writes the line as a label, padding, a number and a unit. For "VmRSS:   20480 kB",
// mid(6) drops the label, trimmed() the padding, and the first field gives 20480. The unit is 1024
// bytes, so the number is KiB as it stands. Without such a line the result is 0.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Each entry of /proc/self/fd stands for one descriptor of this process. Only the difference
// between two calls is used, so descriptors open throughout cancel out.
int openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
        .size();
}

// Takes memory and descriptors after the first file and at the end.
class Meter final : public BatchObserver {
public:
    void started(const PlannedFile&) override {}
    void ended(const PlannedFile&, const BatchOutcome& outcome) override {
        if (outcome.kind == BatchOutcome::Kind::Converted) ++converted;
        // The first file bears the costs paid once per run, so the baseline is taken after it;
        // what is added later comes from the files that follow. Files that fail count in `done`
        // too, and one of them can set the baseline.
        if (++done == 1) {
            firstKiB = residentKiB();
            firstDescriptors = openDescriptors();
        }
    }
    void notSaved(const QString&) override { ++notSavedFolders; }
    void warned(const PlannedFile&, const QString&) override {}
    int done = 0, converted = 0, notSavedFolders = 0;
    long firstKiB = 0;
    int firstDescriptors = 0;
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both counts can be given on the command line, the short batch first. `files` must be at
    // least 1, because the long batch is made from the first of these clips.
    const int files = argc > 1 ? QString(argv[1]).toInt() : 50;
    const int longBatch = argc > 2 ? QString(argv[2]).toInt() : 1000;
    TestFolder folder;
    const QString in = folder.makeFolder("in");
    for (int i = 0; i < files; ++i) MakeWmv(in + QStringLiteral("/clip %1.wmv").arg(i));
    const QString encoder = folder.path("mencoder");
    QFile::copy(ProgramFolder + "/mencoder", encoder);

    // Empties the folder, so no run finds the results of the one before. The commands below call
    // this while they are being timed, so each side pays for clearing its own folder.
    auto out = [&](const char* name) {
        QDir(folder.path(name)).removeRecursively();
        return folder.makeFolder(name);
    };
    auto loop = [&] {
        RunShell(QStringLiteral("for f in \"$1\"/*.wmv; do n=${f##*/}; "
                                "\"$2\" \"$f\" -ofps 25 -ovc lavc -oac copy -mc 0 "
                                "-o \"$3/${n%.*}.avi\" </dev/null >/dev/null 2>&1; done"),
                 {in, encoder, out("loop")});
    };
    auto xargs2 = [&] {
        // The names hold spaces ("clip 0.wmv"), so they travel separated by NUL bytes. The inner
        // sh gets the file as $1 and the outer $2 and $3 under the same numbers, which is the
        // order EncodeOne expects. EncodeOne stands between single quotes here, so it must not
        // contain one.
        RunShell("printf '%s\\0' \"$1\"/*.wmv | xargs -0 -P 2 -I{} sh -c '" + EncodeOne +
                     "' sh {} \"$2\" \"$3\"",
                 {in, encoder, out("xargs")});
    };
    auto cli = [&](const char* jobs) {
        // `jobs` is captured by value because cli() has returned by the time the closure runs;
        // what is captured by reference lives in main.
        return [&, jobs] {
            RunShell(QStringLiteral("\"$1\" -q -j %1 --encoder \"$2\" -o \"$3\" \"$4\" 2>/dev/null")
                         .arg(jobs),
                     QStringList{ProgramFolder + "/veltrano-convert", encoder, out("cli"), in});
        };
    };

    // Rounds in turns; each ratio is taken within its round.
    PairedRounds parallelRounds, serialRounds, parallelToSerial, xargsToSerial;
    // One serial time is the baseline of three ratios. With serial 10 s, xargs 5.2 s and -j 2 5.3
    // s, the round adds 5.3 / 5.2 = 1.02 to parallelRounds, 0.53 to parallelToSerial and 0.52 to
    // xargsToSerial.
    for (int round = 0; round < 7; ++round) {
        const double serial = SecondsOf(loop);
        const double one = SecondsOf(cli("1"));
        const double parallel = SecondsOf(xargs2);
        const double two = SecondsOf(cli("2"));
        serialRounds.add(one, serial);
        parallelRounds.add(two, parallel);
        parallelToSerial.add(two, serial);
        xargsToSerial.add(parallel, serial);
    }
    // The folder holds the results of the last -j 2 run only, as out() emptied it before. They
    // must be counted here, since cliAll below clears and fills the same folder.
    const int converted = QDir(folder.path("cli")).entryList({"*.avi"}, QDir::Files).size();
    std::printf("veltrano-convert, %d files (%d converted), %d CPUs usable\n", files, converted,
                UsableCpuCount());
    parallelRounds.print("-j 2 vs xargs -P 2", 1.05);
    serialRounds.print("-j 1 vs serial loop", 1.03);
    std::printf("against the serial loop: -j 2 %.2f, xargs -P 2 %.2f (ideal 0.5)\n",
                parallelToSerial.medianRatio(), xargsToSerial.medianRatio());

    // A full machine: 100 six-second files on every CPU, against xargs -P with as many.
    const QString hundred = folder.makeFolder("hundred");
    // Encoded once and then copied, so the 100 files are equal work and cheap to make.
    MakeWmv(hundred + "/0.wmv", 6);
    for (int i = 1; i < 100; ++i)
        QFile::copy(hundred + "/0.wmv", hundred + QStringLiteral("/%1.wmv").arg(i));
    const QString cpus = QString::number(UsableCpuCount());
    auto xargsAll = [&] {
        RunShell("printf '%s\\0' \"$1\"/*.wmv | xargs -0 -P \"$4\" -I{} sh -c '" + EncodeOne +
                     "' sh {} \"$2\" \"$3\"",
                 {hundred, encoder, out("xargs"), cpus});
    };
    auto cliAll = [&] {
        RunShell(
            QStringLiteral("\"$1\" -q -j \"$5\" --encoder \"$2\" -o \"$3\" \"$4\" 2>/dev/null"),
            QStringList{ProgramFolder + "/veltrano-convert", encoder, out("cli"), hundred, cpus});
    };
    PairedRounds fullRounds;
    for (int round = 0; round < 5; ++round) {
        // Timed in a statement of its own: C++ leaves the order of a call's arguments open, and
        // xargs is to run first in each round.
        const double theirs = SecondsOf(xargsAll);
        fullRounds.add(SecondsOf(cliAll), theirs);
    }
    fullRounds.print(qPrintable("-j " + cpus + " vs xargs -P " + cpus + ", 100 files"), 1.03);

    // The long batch: one file under many names (hard links).
    const QString many = folder.makeFolder("many");
    // entryList sorts by name by default, so clips[0] is the same clip in each run.
    const QStringList clips = QDir(in).entryList({"*.wmv"});
    QFile::copy(in + "/" + clips[0], many + "/0.wmv");
    // Links add names but no data, so 1000 inputs take the disk space of one. The copy is number
    // 0, hence the start at 1 for `longBatch` names in total.
    for (int i = 1; i < longBatch; ++i)
        ::link(QFile::encodeName(many + "/0.wmv").constData(),
               QFile::encodeName(many + QStringLiteral("/%1.wmv").arg(i)).constData());
    ConvertOptions options;
    options.paths = {QFile::encodeName(many)};
    options.outputFolder = out("many-out");
    FileSystem fileSystem;
    const Diagnostics diagnostics(stderr);
    TerminalReports walkErrors(diagnostics);
    FolderScanner scanner(fileSystem, walkErrors);
    SystemEnvironment environment;
    Batch batch({.keepAwake = false});
    // The plan works with the batch's own files(), so the batch has to exist first. The encoder
    // and the prober are set on the same object before begin().
    const BatchPlan plan(options, scanner, batch.files());
    batch.files().setEncoder(StagedEncoder::Stage(encoder, environment));
    batch.files().setProber(ProgramFolder + "/veltrano-probe");
    PosixProcessLauncher launcher(ProgramFolder + "/veltrano-run");
    Meter meter;
    batch.begin(plan.items(), meter);
    BatchRun(launcher, batch, 2).run(-1);
    // Read while the batch, the plan and the scanner are still alive, so whatever they keep for
    // each file counts as growth. From 30000 KiB after the first file to 32048 at the end is
    // +2048, within the target.
    const long growthKiB = residentKiB() - meter.firstKiB;
    const int descriptorGrowth = openDescriptors() - meter.firstDescriptors;
    std::printf(
        "%d files in one run (%d converted): memory %+ld KiB after the first "
        "(target <= 5120) %s, descriptors %+d (target 0) %s\n",
        meter.done, meter.converted, growthKiB, growthKiB <= 5120 ? "ok" : "OVER", descriptorGrowth,
        descriptorGrowth <= 0 ? "ok" : "OVER");
    // The exit status depends on the counts alone: all short clips converted, all long-batch files
    // converted, no folder reported as not saved. A missed time, memory or descriptor target shows
    // only in the printed text.
    return converted == files && meter.converted == longBatch && meter.notSavedFolders == 0 ? 0 : 1;
}
