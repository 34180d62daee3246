// veltrano-convert's own parts in process: reading the command line, planning a batch over
// a tree, and the report a terminal or a log file gets.
#include "Fixtures.h"
#include "cli/BatchPlan.h"
#include "cli/CommandLine.h"
#include "cli/ProgressReport.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/Batch.h"
#include "engine/convert/BatchRun.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/scan/FolderScanner.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <cstdio>
#include <cstdlib>

// Qt Test runs a slot once for each row that its namesake ending in _data adds. Reading and
// reporting are compared as text, planning works on real files in a temporary folder, and the runs
// use a scripted launcher that decides how each encoder start ends.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void argumentsAreRead_data();
    void argumentsAreRead();
    void planOverATree();
    void reportOnATerminalAndInALog_data();
    void reportOnATerminalAndInALog();
    void runWhenTheSystemIsShortOrResultsAreShared_data();
    void runWhenTheSystemIsShortOrResultsAreShared();
    void severalJobsStartLongestFirst_data();
    void severalJobsStartLongestFirst();
    void helpAndTheManualPageNameEveryOption();
};

namespace {
// A command line read and planned as veltrano-convert does, with the batch of its sources.
struct PlannedBatch {
    // Members are initialised in the order they are declared, not as written here: plan reads
    // line.options and uses scanner and batch, so it must stay the last member. The scanner
    // likewise needs fileSystem and boxes before it, and boxes needs dialogs.
    explicit PlannedBatch(const QList<QByteArray>& arguments)
        : line(ParseCommandLine(arguments)), plan(line.options, scanner, batch.files()) {}
    const CommandLine line;
    FileSystem fileSystem;
    FakeDialogs dialogs;
    ErrorBoxes boxes{dialogs};
    FolderScanner scanner{fileSystem, boxes};
    Batch batch{{.keepAwake = false}};
    const BatchPlan plan;
};

// The parts of a reading a test compares, in one line.
QString Described(const CommandLine& line) {
    // Only a line that asks for a conversion goes on to its options; the other actions are
    // described by themselves, whatever options were read before them.
    switch (line.action) {
        case CommandLine::Action::Help:
            return "help";
        case CommandLine::Action::Version:
            return "version";
        case CommandLine::Action::UsageError:
            return "error: " + line.usageError;
        case CommandLine::Action::Convert:
            break;
    }
    const ConvertOptions& o = line.options;
    QStringList paths;
    for (const QByteArray& path : o.paths) paths << QString::fromUtf8(path);
    // The paths are written even when there are none, so a reading without any begins with
    // "paths=" and nothing after it.
    QStringList parts{"paths=" + paths.join(u'|')};
    if (!o.filesFrom.isEmpty())
        parts << "from=" + QString::fromUtf8(o.filesFrom) + (o.nulSeparated ? "/nul" : "");
    // From here on an option appears only if it was given, in this fixed order and not that of the
    // command line. "-qnj4 -o/out x" thus reads "paths=x out=/out jobs=4 dry quiet".
    if (!o.extensions.isEmpty()) parts << "ext=" + o.extensions.join(u',');
    if (o.outputFolder) parts << "out=" + *o.outputFolder;
    if (o.skipExisting) parts << "skip";
    // Zero stands for a number of jobs that was not given.
    if (o.jobs) parts << "jobs=" + QString::number(o.jobs);
    if (o.dryRun) parts << "dry";
    if (o.quiet) parts << "quiet";
    if (o.encoder) parts << "encoder=" + *o.encoder;
    return parts.join(u' ');
}
}  // namespace

void TestCommandLine::argumentsAreRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reading");
    QTest::newRow("paths only") << QStringList{"a.wmv", "videos/"} << "paths=a.wmv|videos/";
    QTest::newRow("long options, both forms")
        << QStringList{"--output", "/out", "--jobs=3", "--skip-existing", "--dry-run", "x"}
        << "paths=x out=/out skip jobs=3 dry";
    // -q and -n take no value, so the reading goes on within the same argument; j takes the rest
    // of it, "4", as its value.
    QTest::newRow("short options bundled, value attached")
        << QStringList{"-qnj4", "-o/out", "x"} << "paths=x out=/out jobs=4 dry quiet";
    // A comma list and a repeated option add up in the order given, and the case of each extension
    // is kept: "wmv,ASF" and then "wma" make three.
    QTest::newRow("extensions listed and repeated")
        << QStringList{"--ext", "wmv,ASF", "--ext=wma", "x"} << "paths=x ext=wmv,ASF,wma";
    QTest::newRow("after --, options are paths")
        << QStringList{"--", "-o", "-", "--help"} << "paths=-o|-|--help";
    // No path on the command line is an error by itself, as the row "no paths" shows, but not when
    // --files-from names where to read them.
    QTest::newRow("paths from standard input, NUL-separated")
        << QStringList{"--files-from", "-", "-0"} << "paths= from=-/nul";
    QTest::newRow("encoder") << QStringList{"--encoder", "/opt/mencoder", "x"}
                             << "paths=x encoder=/opt/mencoder";
    // Reading ends at -h: the unknown option after it would be an error if it were reached.
    QTest::newRow("help wins over what follows")
        << QStringList{"x", "-h", "--frobnicate"} << "help";
    QTest::newRow("version") << QStringList{"--version"} << "version";
    QTest::newRow("unknown long option")
        << QStringList{"--frobnicate", "x"} << "error: unknown option '--frobnicate'";
    QTest::newRow("unknown short option") << QStringList{"-z", "x"} << "error: unknown option '-z'";
    QTest::newRow("a value where none is taken")
        << QStringList{"--quiet=yes", "x"} << "error: --quiet takes no value";
    // The message gives the long name even though the short one was typed.
    QTest::newRow("a value missing at the end")
        << QStringList{"x", "-j"} << "error: --jobs needs a value";
    // One above the highest number allowed, to hold the limit at exactly 1024.
    QTest::newRow("jobs out of range") << QStringList{"-j", "1025", "x"}
                                       << "error: --jobs wants a whole number from 1 to 1024, "
                                          "not '1025'";
    QTest::newRow("no paths") << QStringList{"-q"} << "error: no files or folders given";
    QTest::newRow("a watched folder and other paths")
        << QStringList{"--watch", "inbox", "clip.wmv"}
        << "error: --watch takes its folder and no other paths";
}

// The arguments go in as bytes, since a path on the command line need not be valid UTF-8;
// planOverATree has one that is not.
void TestCommandLine::argumentsAreRead() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reading);
    QList<QByteArray> bytes;
    for (const QString& argument : arguments) bytes << argument.toUtf8();
    QCOMPARE(Described(ParseCommandLine(bytes)), reading);
}

void TestCommandLine::planOverATree() {
    // A folder, a file named again inside it, two sources with one result name, a result
    // already complete, a result that would replace another source of the batch, and bytes
    // that are no UTF-8 name.
    TestFolder folder;
    // Besides the sources, the tree holds what the scan has to judge: an extension in capitals,
    // which is taken, and notes.txt and ~lock.wmv, which must not appear in the plan.
    for (const char* file : {"in/a.wmv", "in/sub/b.WMV", "in/sub/notes.txt", "in/~lock.wmv",
                             "other/a.wmv", "done/d.wmv", "elsewhere/x.wmv", "out/x.avi"})
        folder.makeFile(file);
    const QString out = folder.path("out");
    // With --skip-existing, done/d.wmv is skipped only because d.avi is a complete AVI file, so it
    // needs real content.
    TestFolder::writeFile(out + "/d.avi", MinimalAvi());
    QList<QByteArray> arguments{"--skip-existing", "-o", out.toUtf8()};
    for (const char* path :
         {"in/", "in/a.wmv", "other/a.wmv", "done/d.wmv", "elsewhere/x.wmv", "out/x.avi"})
        arguments << folder.path(path).toUtf8();
    // The byte 0xff occurs nowhere in UTF-8. In the plan's text it becomes the replacement
    // character, whose bytes are ef bf bd in the expected line.
    arguments << "bad\xff.wmv";
    const PlannedBatch planned(arguments);
    QCOMPARE(planned.line.action, CommandLine::Action::Convert);
    const BatchPlan& plan = planned.plan;

    // What the run and the dry run both say of each source before any encoder runs.
    QStringList described;
    for (const PlannedFile& item : plan.items()) {
        // An empty outcome means that the file is left for the encoder, so its line shows the
        // result's path instead of a reason.
        const std::optional<BatchOutcome> outcome = OutcomeWithoutEncoding(item);
        QString text = item.source + " -> ";
        if (!outcome)
            text += item.output;
        else
            text += (outcome->kind == BatchOutcome::Kind::Skipped ? "skipped: " : "failed: ") +
                    outcome->reason;
        // The temporary folder's path differs on each run and is written as T, so the expected
        // lines can be fixed.
        described << text.replace(folder.path(), "T");
    }
    // Results drop the source's folders: in/sub/b.WMV becomes out/b.avi. That is why other/a.wmv
    // meets in/a.wmv at out/a.avi and, coming later, loses. in/a.wmv was reached through "in/" and
    // named again, yet has one line. elsewhere/x.wmv would write out/x.avi, itself a source of
    // this batch, and out/x.avi would write over itself.
    QCOMPARE(described,
             QStringList({
                 "T/in/a.wmv -> T/out/a.avi",
                 "T/in/sub/b.WMV -> T/out/b.avi",
                 "T/other/a.wmv -> failed: skipped: its result is that of T/in/a.wmv",
                 "T/done/d.wmv -> skipped: its result is there",
                 "T/elsewhere/x.wmv -> failed: its result would replace a source file",
                 "T/out/x.avi -> failed: its result would replace a source file",
                 QString::fromUtf8("bad\xef\xbf\xbd.wmv -> failed: its name is not valid in "
                                   "the system's encoding (UTF-8); rename it"),
             }));
}

void TestCommandLine::reportOnATerminalAndInALog_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("expected");
    const QString failure =
        "[2/3] failed: /v/b.wmv: the encoder exited with code 1\n"
        "    | Cannot open file\n";
    const QString summary =
        "veltrano-convert: 1 converted (1 with warnings), 1 failed, 1 "
        "skipped (result already there) in 0:00\n";
    // The text "\r\x1b[K" returns to the start of the line and erases it, so whatever follows
    // takes the live line's place. a.wmv ends with a warning, which is printed with a line end and
    // stays, and a fresh live line is drawn below it. Conversions and skips only move the count
    // here; they get no line of their own.
    QTest::newRow("terminal: a live line, failures above it")
        << true << false
        << "[0/3] 0 failed, 0:00 elapsed: a.wmv"
           "\r\x1b[K[0/3] 0 failed, 0:00 elapsed: a.wmv, b.wmv"
           "\r\x1b[Kwarning: /v/a.wmv: short\n"
           "[1/3] 0 failed, 0:00 elapsed: b.wmv"
           "\r\x1b[K" +
               failure +
               "[2/3] 1 failed, 0:00 elapsed"
               "\r\x1b[K[3/3] 1 failed, 0:00 elapsed"
               "\r\x1b[K" +
               summary;
    // Without a terminal nothing is erased or redrawn, so each file leaves one lasting line when
    // it ends, with its warnings after it.
    QTest::newRow("log: a line per file")
        << false << false
        << "[1/3] converted: /v/a.wmv -> /out/a.avi\nwarning: /v/a.wmv: short\n" + failure +
               "[3/3] skipped: /v/c.wmv (its result is there)\n" + summary;
    // Quiet drops the live line even on a terminal. Files that print nothing are still counted:
    // the failure is numbered 2 of 3 although no line came before it for the first.
    QTest::newRow("quiet: failures and warnings only")
        << true << true << "warning: /v/a.wmv: short\n" + failure + summary;
}

void TestCommandLine::reportOnATerminalAndInALog() {
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);
    QFETCH(QString, expected);
    char* written = nullptr;
    size_t size = 0;
    // The report writes to memory through an ordinary stream. The buffer and its size can be
    // relied on only after a flush or close, and the buffer is then the caller's to free.
    std::FILE* stream = ::open_memstream(&written, &size);
    QVERIFY(stream);
    const QList<PlannedFile> items{{"/v/a.wmv", "/out/a.avi", PlannedFile::Fate::Convert},
                                   {"/v/b.wmv", "/out/b.avi", PlannedFile::Fate::Convert},
                                   {"/v/c.wmv", "/out/c.avi", PlannedFile::Fate::KeptFromBefore}};
    {
        // The enclosing block ends the report's life before the stream it writes to is closed.
        ProgressReport report(stream, terminal, quiet, items.size());
        // Two files are started before either ends, as with parallel jobs, so the live line has to
        // name both and then drop the one that ended.
        report.started(items[0]);
        report.started(items[1]);
        report.ended(items[0], {.kind = BatchOutcome::Kind::Converted, .warnings = {"short"}});
        report.ended(items[1], {.kind = BatchOutcome::Kind::Failed,
                                .failure = EncodeFailure::EncoderFailed,
                                .reason = "the encoder exited with code 1",
                                .outputLines = {"Cannot open file"}});
        // c.wmv ends without having started, the way a file settled without an encoder does.
        report.ended(items[2],
                     {.kind = BatchOutcome::Kind::Skipped, .reason = "its result is there"});
        report.summary(false);
    }
    std::fclose(stream);
    const QString text = QString::fromUtf8(written, qsizetype(size));
    std::free(written);
    QCOMPARE(text, expected);
}

namespace {
// Each item's source and what became of it, in the order they ended.
class OutcomeRecorder final : public BatchObserver {
public:
    void started(const PlannedFile&) override {}
    void ended(const PlannedFile& item, const BatchOutcome& outcome) override {
        // Indexed by the number of the outcome's kind, so these words must stay in the order of
        // BatchOutcome::Kind.
        static const char* const kinds[] = {"converted", "failed", "skipped", "stopped"};
        // An item goes by the name of its source's folder, because several sources share the file
        // name: T/x/clip.wmv is recorded as "x converted". The reason is added for failures only.
        ended_.append(QFileInfo(item.source).dir().dirName() + u' ' + kinds[int(outcome.kind)] +
                      (outcome.kind == BatchOutcome::Kind::Failed ? ": " + outcome.reason : ""));
    }
    void notSaved(const QString&) override {}
    void warned(const PlannedFile&, const QString&) override {}
    // Parallel files may end in any order, so the outcomes are compared sorted.
    QStringList sorted() const {
        QStringList all = ended_;
        all.sort();
        return all;
    }

private:
    QStringList ended_;
};

using LauncherSetUp = std::function<void(ScriptedProcessLauncher&)>;
}  // namespace
// Lets a test row hold a function: Qt has to know the type to store it in a QVariant. The macro
// must stand outside any namespace.
Q_DECLARE_METATYPE(LauncherSetUp)

void TestCommandLine::runWhenTheSystemIsShortOrResultsAreShared_data() {
    // Six sources a to f, four encoders at once. Sources x, y and z in folders of those
    // names share one result.
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<LauncherSetUp>("setUp");
    QTest::addColumn<QStringList>("outcomes");
    const QStringList six{"a/a.wmv", "b/b.wmv", "c/c.wmv", "d/d.wmv", "e/e.wmv", "f/f.wmv"};
    QStringList allConverted;
    for (const QString& source : six) allConverted << source.left(1) + " converted";
    // The inner function keeps a reference to the launcher, which is sound because the launcher
    // itself stores it; the error number is copied. With four wanted at once, starts are refused
    // while two are running. Since all six must still convert, a refused file has to be tried
    // again once another ends.
    auto refusedBeyondTwo = [](int error) -> LauncherSetUp {
        return [error](ScriptedProcessLauncher& launcher) {
            launcher.startErrorFor = [&launcher, error](const LaunchRequest&) {
                return launcher.running >= 2 ? error : 0;
            };
        };
    };
    QTest::newRow("no process to spare beyond two")
        << six << refusedBeyondTwo(EAGAIN) << allConverted;
    QTest::newRow("no open file to spare beyond two")
        << six << refusedBeyondTwo(EMFILE) << allConverted;
    // Here the start itself succeeds, and the shortage shows only in the exit code. It must lead
    // to another try as well, not to a failure of the file.
    QTest::newRow("the runner had no process for the encoder beyond two")
        << six << LauncherSetUp([](ScriptedProcessLauncher& launcher) {
               launcher.exitCodeFor = [&launcher](const LaunchRequest&) {
                   return launcher.running >= 2 ? ProgramNotStartedForNow : 0;
               };
           })
        << allConverted;
    QStringList allFailed;
    for (const QString& source : six)
        allFailed << source.left(1) +
                         " failed: the encoder could not be started (Resource temporarily "
                         "unavailable)";
    // Every start is refused, even with nothing else running. No ending process could free
    // anything, so the files fail with the system's message instead of waiting forever.
    QTest::newRow("none even alone") << six << LauncherSetUp([](ScriptedProcessLauncher& launcher) {
        launcher.script.startError = EAGAIN;
    }) << allFailed;

    // x, y and z all lead to clip.avi, while a leads to v.avi and shows that an unrelated file is
    // not held up.
    const QStringList shared{"x/clip.wmv", "a/v.wmv", "y/clip.wmv", "z/clip.wmv"};
    // Counts the starts for clip.avi so far, the present one included, and fails the first
    // `failures` of them. With 1, x counts 1 and exits with 1; y counts 2 and exits with 0. With
    // 0, even the first start succeeds. Starts for v.avi never fail.
    auto failingFirst = [](int failures) -> LauncherSetUp {
        return [failures](ScriptedProcessLauncher& launcher) {
            launcher.exitCodeFor = [&launcher, failures](const LaunchRequest& request) {
                const int clips = int(std::count_if(
                    launcher.started.cbegin(), launcher.started.cend(), [](const auto& started) {
                        return started.request.result.finalName == "clip.avi";
                    }));
                return request.result.finalName == "clip.avi" && clips <= failures ? 1 : 0;
            };
        };
    };
    QTest::newRow("the first of a result converts")
        << shared << failingFirst(0)
        << QStringList{"a converted", "x converted",
                       "y failed: skipped: its result is that of T/x/clip.wmv",
                       "z failed: skipped: its result is that of T/x/clip.wmv"};
    // y takes over the result after x fails, so z is refused with y's name in the reason, not x's.
    QTest::newRow("the first fails: the next converts in its place")
        << shared << failingFirst(1)
        << QStringList{"a converted", "x failed: the encoder exited with code 1", "y converted",
                       "z failed: skipped: its result is that of T/y/clip.wmv"};
    QTest::newRow("all fail in turn")
        << shared << failingFirst(3)
        << QStringList{"a converted", "x failed: the encoder exited with code 1",
                       "y failed: the encoder exited with code 1",
                       "z failed: the encoder exited with code 1"};
    // With --skip-existing, a result there from before is made: no later source replaces it.
    QTest::newRow("a result kept from before")
        << (QStringList{"--skip-existing"} << shared) << failingFirst(0)
        << QStringList{"a converted", "x skipped",
                       "y failed: skipped: its result is that of T/x/clip.wmv",
                       "z failed: skipped: its result is that of T/x/clip.wmv"};
}

void TestCommandLine::runWhenTheSystemIsShortOrResultsAreShared() {
    QFETCH(QStringList, sources);
    QFETCH(LauncherSetUp, setUp);
    QFETCH(QStringList, outcomes);
    TestFolder folder;
    QList<QByteArray> arguments{"-o", folder.makeFolder("out").toUtf8()};
    for (const QString& source : sources) {
        // An entry that begins with "--" is an option and not a file to create.
        if (source.startsWith("--")) {
            arguments << source.toUtf8();
            TestFolder::writeFile(folder.path("out/clip.avi"), MinimalAvi());
        } else {
            arguments << folder.makeFile(source).toUtf8();
        }
    }
    PlannedBatch planned(arguments);
    // Encoder starts go through the scripted launcher, which settles how they end, so any program
    // that can be staged will do here.
    planned.batch.files().setEncoder(
        StagedEncoder::Stage(QStringLiteral("/bin/true"), FakeEnvironment()));
    planned.batch.files().setProber(QString(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober);

    ScriptedProcessLauncher launcher;
    // A process lasts several waits, so that starts overlap and the limit of two running can be
    // reached.
    launcher.script.waitsBeforeEnd = 3;
    launcher.script.writesResult = true;
    // Called after the common script is set, so a row can change it, as "none even alone" does
    // with startError.
    setUp(launcher);
    OutcomeRecorder recorder;
    planned.batch.begin(planned.plan.items(), recorder);
    BatchRun(launcher, planned.batch, 4).run(-1);
    QStringList ended = recorder.sorted();
    ended.replaceInStrings(folder.path(), "T");
    QCOMPARE(ended, outcomes);
}

void TestCommandLine::severalJobsStartLongestFirst_data() {
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QStringList>("started");
    // Playing time times picture size: d (1 s of 640x480) before b (6 s of 160x120) before
    // a (2 s); then what does not tell (c is an AVI); the second of a result last.
    QTest::newRow("two jobs") << 2 << QStringList{"d", "b", "a", "x/clip", "c", "y/clip"};
    // A single job takes the same total time in any order, so the list's order is kept.
    QTest::newRow("one job: the list's order")
        << 1 << QStringList{"a", "b", "c", "d", "x/clip", "y/clip"};
}

void TestCommandLine::severalJobsStartLongestFirst() {
    QFETCH(int, jobs);
    QFETCH(QStringList, started);
    TestFolder folder;
    MakeWmv(folder.path("in/a.wmv"), 2);
    MakeWmv(folder.path("in/b.wmv"), 6);
    MakeAviNamedAnyhow(folder.path("in/c.wmv"));
    // Made here directly because this clip needs a larger picture than the others. The test stops
    // if ffmpeg fails, since the expected order depends on this file.
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-f", "lavfi", "-i",
                                                   "testsrc=duration=1:size=640x480:rate=25",
                                                   "-c:v", "wmv2", folder.path("in/d.wmv")}),
             0);
    MakeWmv(folder.path("in/x/clip.wmv"), 1);
    MakeWmv(folder.path("in/y/clip.wmv"), 1);
    QList<QByteArray> arguments{"-o", folder.makeFolder("out").toUtf8()};
    for (const char* name : {"a", "b", "c", "d", "x/clip", "y/clip"})
        arguments << folder.path(QString("in/%1.wmv").arg(name)).toUtf8();
    PlannedBatch planned(arguments);
    planned.batch.files().setEncoder(
        StagedEncoder::Stage(QStringLiteral("/bin/true"), FakeEnvironment()));
    // The playing times and picture sizes that decide the order have to be read from the clips, so
    // the prober is the real one.
    planned.batch.files().setProber(QString(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober);
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2;
    launcher.exitCodeFor = [](const LaunchRequest&) { return 1; };  // so y/clip converts too
    OutcomeRecorder recorder;
    planned.batch.begin(planned.plan.items(), recorder);
    BatchRun(launcher, planned.batch, jobs).run(-1);
    // The order is taken from the launcher's record of starts, not from the recorder, which hears
    // of files as they end.
    QStringList order;
    for (const ScriptedProcessLauncher::Started& each : launcher.started)
        order << QString::fromUtf8(each.request.result.finalName).section(u'.', 0, 0);
    QStringList expected = started;
    // Results carry no source folder, so "x/clip" is cut to "clip" to match clip.avi; both clips
    // compare under that name.
    for (QString& name : expected) name = name.section(u'/', -1);
    QCOMPARE(order, expected);
}

void TestCommandLine::helpAndTheManualPageNameEveryOption() {
    QFile page(VELTRANO_MANUAL_FOLDER "/veltrano-convert.1");
    QVERIFY(page.open(QIODevice::ReadOnly));
    // Groff writes a dash as "\-".
    const QString manual = QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), "-");
    const QString help = UsageText();
    for (const QString& option : OptionNames()) {
        // Splits a text at whatever cannot be part of an option's name, so an option must appear
        // as a whole word: "--jobs=N" gives "--jobs", while a longer option that merely begins
        // with the same letters does not count.
        static const QRegularExpression boundary("[^a-z0-9-]");
        const auto names = [&](const QString& text) {
            return text.split(boundary).contains(option);
        };
        // The failing check names the option, since one loop covers them all.
        QVERIFY2(names(help), qPrintable(option + " is not in --help"));
        QVERIFY2(names(manual), qPrintable(option + " is not in the manual page"));
    }
}

QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
