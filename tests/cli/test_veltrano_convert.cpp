// veltrano-convert, run as a user runs it: the real executable, real files, the real encoder.
#include "CliFixtures.h"
#include "Fixtures.h"
#include "engine/base/ProgramNames.h"
#include "files/ResultFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// The tests lay out real files in a temporary folder, start the executable on them, then judge it
// by its exit code, its text on standard error and the files it leaves on disk. Exit codes carry
// the contract: 0 when no source failed, 1 when at least one did, 2 for a usage error, 130 after
// an interrupt. A function ending in _data fills a table, and QTest runs the function of the same
// name without that ending once per row, reading the columns with QFETCH. QVERIFY and QCOMPARE
// return from the function at the first failure, so a later check may lean on an earlier one.
// Message texts are compared literally, so rewording one in the program means changing it here
// too.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void treeWithOddNamesConvertsExceptTheCorruptFile();
    void nulSeparatedPathsReachEveryName();
    void noResultReplacesASourceOrAnotherResult();
    void skipExistingResumesABatch();
    void interruptStopsEncodersAndKeepsEarlierResults_data();
    void interruptStopsEncodersAndKeepsEarlierResults();
    void usageErrorsExplainThemselves_data();
    void usageErrorsExplainThemselves();
    void whatAFolderScanLeavesOutIsNamed();
    void helpersOfAnotherVersionFailEachFileSayingSo();
    void filesDeeperThanALongPathConvert();
    void resultsTakeTheirSourcesDates_data();
    void resultsTakeTheirSourcesDates();
    void protectedSourcesAreRefused();
    void sourcesThatAreNoMediaFilesNeverReachTheEncoder();
    void titlesAreCutAtACharacter_data();
    void titlesAreCutAtACharacter();
    void whatASourceSaysOfItselfIsKeptAsData();
    void namesReachTheTerminalEscaped_data();
    void namesReachTheTerminalEscaped();
};

// Converts a whole tree with three jobs and expects a result beside each well-formed source,
// whatever its name. One bad file costs exit code 1 but does not stop the others.
void TestCli::treeWithOddNamesConvertsExceptTheCorruptFile() {
    TestFolder folder;
    // The last name repeats "long/" plus 200 letters three times, so the pieces join: a folder
    // "long", two folders of 204 characters and one of 200. That makes 615 characters before
    // "/bottom.wmv", while no single folder name passes the usual 255-byte limit.
    const QStringList names{
        QStringLiteral("plain.wmv"),
        QStringLiteral("deep/er/It's \"quoted\" $(true) & more.WMV"),
        QStringLiteral("deep/-starts with a dash.wmv"),
        QStringLiteral("deep/line\nbreak.wmv"),
        QStringLiteral("deep/") + QString(246, u'n') + QStringLiteral(".wmv"),  // 250 bytes
        QStringLiteral("深い/映像ファイル.wmv"),
        // Folders whose names Windows could not hold, and a path far past its 260 characters.
        QStringLiteral("Tom’s videos/“best” – of…/€ clip.wmv"),
        QStringLiteral("what?/tab\there/clip.wmv"),
        QString(QStringLiteral("long/") + QString(200, u'l')).repeated(3) +
            QStringLiteral("/bottom.wmv"),
    };
    for (const QString& name : names) {
        // section(0, -2) keeps what stands before the last slash. For "plain.wmv" that is empty,
        // and the folder made is "in/" itself, which must exist because QFile::copy makes no
        // folders.
        folder.makeFolder("in/" + name.section(u'/', 0, -2));
        QVERIFY(QFile::copy(Sample(1), folder.path("in/" + name)));
    }
    // The extension gets this file picked up by the folder scan, so it is its contents that must
    // fail. notes.txt is the opposite case: it is not picked up and counts neither as converted
    // nor as failed.
    folder.makeFile(QStringLiteral("in/deep/corrupt.wmv"), "not a video at all");
    folder.makeFile(QStringLiteral("in/deep/notes.txt"), "left alone");

    // A file named again beside its folder is still one source.
    const CliResult run =
        RunCli({QStringLiteral("-j3"), folder.path("in"), folder.path("in/./plain.wmv")});

    QCOMPARE(run.exitCode, 1);
    for (const QString& name : names) {
        // Cutting at the last dot drops the extension in either case, so "more.WMV" is expected to
        // give "more.avi".
        const QString result = folder.path("in/" + name.section(u'.', 0, -2) + ".avi");
        QVERIFY2(IsCompleteAviFile(result), qPrintable(result));
    }
    QVERIFY(!QFile::exists(folder.path("in/deep/corrupt.avi")));
    QVERIFY(!QFile::exists(folder.path("in/deep/notes.avi")));
    // Which file and why; a name's line break cannot forge a line.
    QVERIFY2(run.err.contains(QStringLiteral("failed: ") + folder.path("in/deep/corrupt.wmv") +
                              QStringLiteral(": it is not a video file: its contents are of no "
                                             "known media format\n")),
             qPrintable(run.err));
    // The doubled backslash in the source is one on the terminal: the name is shown with a
    // backslash and an n where the file has a real line break.
    QVERIFY(run.err.contains(QStringLiteral("line\\nbreak.wmv")));
    // The nine are the entries of names. plain.wmv was given twice, through its folder and as
    // "in/./plain.wmv", and would make ten if the two spellings were not seen as one file.
    QVERIFY(run.err.contains(QStringLiteral("9 converted, 1 failed")));
    // Working files carry ".veltrano-" in their names, and none may stay behind, not even for the
    // source that failed.
    for (const QString& entry : EntriesBelow(folder.path("in")))
        QVERIFY2(!entry.contains(QStringLiteral(".veltrano-")), qPrintable(entry));
}

// Feeds paths through standard input with NUL between them, the one byte a path cannot contain, so
// a line break inside a name does not split it in two.
void TestCli::nulSeparatedPathsReachEveryName() {
    TestFolder folder;
    const QByteArray root = QFile::encodeName(folder.path());
    const QByteArray newline = root + "/two\nlines.wmv";
    const QByteArray latin1 = root + "/caf\xe9.wmv";  // not UTF-8: no path can name it again
    QVERIFY(QFile::copy(Sample(2), QFile::decodeName(newline)));
    QFile::copy(Sample(2), folder.path("plain.wmv"));
    // The link is made with the system call because it takes raw bytes. Qt would encode a QString
    // first, and no QString encodes to the lone byte E9 where names are UTF-8.
    QVERIFY(::symlink(QFile::encodeName(folder.path("plain.wmv")).constData(),
                      latin1.constData()) == 0);
    folder.makeFolder(QStringLiteral("out"));

    // '\0' is added as a character, which appends one NUL byte; the literal "\0" would append
    // nothing and run the paths together. The last path has no NUL after it and must still be
    // read.
    const CliResult run =
        RunCli({QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("--files-from"),
                QStringLiteral("-"), QStringLiteral("-o"), folder.path("out")},
               newline + '\0' + latin1 + '\0' + root + "/plain.wmv");

    // The path that is not valid text fails by itself: the code is 1, yet the paths before and
    // after it are converted.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(IsCompleteAviFile(folder.path("out/two\nlines.avi")));
    QVERIFY(IsCompleteAviFile(folder.path("out/plain.avi")));
    QVERIFY2(run.err.contains(QStringLiteral("not valid in the system's encoding")),
             qPrintable(run.err));
    // The exact listing also shows that the badly named link left no result under some altered
    // name.
    QCOMPARE(EntriesBelow(folder.path("out")),
             (QStringList{QStringLiteral("plain.avi"), QStringLiteral("two\nlines.avi")}));
    ::unlink(latin1.constData());  // a name Qt's clean-up cannot reach
}

// Covers two ways of losing data: a result written over a file that is itself a source, and two
// sources whose results share one path.
void TestCli::noResultReplacesASourceOrAnotherResult() {
    TestFolder folder;
    // clip.avi is itself a source, and clip.wmv's result would be it.
    QFile::copy(Sample(1), folder.path("clip.wmv"));
    TestFolder::writeFile(folder.path("clip.avi"), MinimalAvi());
    // Two sources with one result in the output folder: the first wins.
    folder.makeFolder(QStringLiteral("x"));
    folder.makeFolder(QStringLiteral("y"));
    folder.makeFolder(QStringLiteral("out"));
    QFile::copy(Sample(1), folder.path("x/same.wmv"));
    QFile::copy(Sample(2), folder.path("y/same.wmv"));

    // clip.avi stands first on purpose. Its result would be its own path, so it fails, and that
    // failure frees the path for clip.wmv to be tried next.
    const CliResult beside = RunCli({folder.path("clip.avi"), folder.path("clip.wmv")});
    const CliResult merged =
        RunCli({QStringLiteral("-o"), folder.path("out"), folder.path("x"), folder.path("y")});

    QCOMPARE(beside.exitCode, 1);
    QFile kept(folder.path("clip.avi"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Comparing the bytes, not just the existence of the file, proves that the source was not
    // rewritten.
    QCOMPARE(kept.readAll(), MinimalAvi());
    // clip.avi failed, so clip.wmv, which shares its result, is tried in turn, and fails
    // for its own reason: its result would replace the source clip.avi.
    QVERIFY2(beside.err.count(QStringLiteral("would replace a source file")) == 2,
             qPrintable(beside.err));
    // This wording belongs to a source that loses its result to one that was converted. Here the
    // first source failed, so the second must not be turned away with it.
    QVERIFY2(!beside.err.contains(QStringLiteral("its result is that of")), qPrintable(beside.err));

    QCOMPARE(merged.exitCode, 1);
    QVERIFY(IsCompleteAviFile(folder.path("out/same.avi")));
    QVERIFY(merged.err.contains(QStringLiteral("converted: ") + folder.path("x/same.wmv")));
    // The text says "skipped", but the source still counts as failed in the summary and makes the
    // exit code 1, unlike a file passed over by --skip-existing.
    QVERIFY(merged.err.contains(QStringLiteral("failed: ") + folder.path("y/same.wmv") +
                                QStringLiteral(": skipped: its result is that of ") +
                                folder.path("x/same.wmv")));
    QVERIFY(merged.err.contains(QStringLiteral("1 converted, 1 failed")));
}

// Three sources, one of which already has a result: the option must leave that result alone and
// convert the other two.
void TestCli::skipExistingResumesABatch() {
    TestFolder folder;
    for (const char* name : {"a.wmv", "b.wmv", "c.wmv"}) QFile::copy(Sample(1), folder.path(name));
    TestFolder::writeFile(folder.path("b.avi"), MinimalAvi());  // from an interrupted batch

    const CliResult resumed = RunCli({QStringLiteral("--skip-existing"), folder.path()});

    // A file skipped on request is no failure, so the code stays 0.
    QCOMPARE(resumed.exitCode, 0);
    QFile kept(folder.path("b.avi"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), MinimalAvi());
    QVERIFY(IsCompleteAviFile(folder.path("a.avi")));
    QVERIFY(IsCompleteAviFile(folder.path("c.avi")));
    QVERIFY(resumed.err.contains(QStringLiteral("skipped: ") + folder.path("b.wmv")));

    // Without it, a result is replaced, as in the window.
    QCOMPARE(RunCli({folder.path("b.wmv")}).exitCode, 0);
    QVERIFY(IsCompleteAviFile(folder.path("b.avi")));
}

// Both signals must lead to the same outcome, including the same exit code.
void TestCli::interruptStopsEncodersAndKeepsEarlierResults_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// Stops a batch while one file is done, one is being encoded and one is waiting, and checks what
// becomes of each.
void TestCli::interruptStopsEncodersAndKeepsEarlierResults() {
    QFETCH(int, signal);
    TestFolder folder;
    QFile::copy(Sample(1), folder.path("1-short.wmv"));
    MakeWmv(folder.path("2-long.wmv"), 60);
    QFile::copy(Sample(1), folder.path("3-never.wmv"));
    folder.makeFolder(QStringLiteral("out"));
    // The file about to be interrupted already has a result. It must survive, which it can only do
    // if the new one is not written under that name before it is complete.
    TestFolder::writeFile(folder.path("out/2-long.avi"), MinimalAvi());  // an earlier result

    QProcess process;
    // -j1 fixes the order: the third file cannot start while the second is being encoded, which
    // the counts in the summary rely on.
    process.start(
        Cli, {QStringLiteral("-j1"), QStringLiteral("-o"), folder.path("out"),
              folder.path("1-short.wmv"), folder.path("2-long.wmv"), folder.path("3-never.wmv")});
    QVERIFY(process.waitForStarted());
    // Interrupt once the short file is done and the long one is half written into the
    // unnamed file its runner holds.
    const QString longRunner = QStringLiteral("--result 2-long.avi ");
    // The short file's result is checked first, then the processes whose command line names the
    // long one. Descriptor 4 of such a runner is its output file, which has no name to look up, so
    // its size is read through /proc. A size above 0 means encoding is under way.
    auto longFileIsBeingWritten = [&] {
        if (!QFile::exists(folder.path("out/1-short.avi"))) return false;
        for (const QString& pid : ProcessesNaming(longRunner))
            if (QFileInfo(QStringLiteral("/proc/%1/fd/4").arg(pid)).size() > 0) return true;
        return false;
    };
    // Polls instead of sleeping a fixed time, so the signal lands in the middle of the encoding on
    // slow and fast machines alike.
    QTRY_VERIFY_WITH_TIMEOUT(longFileIsBeingWritten(), 60'000);
    // The id must be taken while the process runs, since QProcess reports 0 once it has finished.
    const qint64 batch = process.processId();
    ::kill(static_cast<pid_t>(batch), signal);
    QVERIFY(process.waitForFinished(30'000));

    // 130 is the shell's convention for SIGINT, 128 + 2. SIGTERM would give 143 by that rule, but
    // the program answers 130 to both.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(IsCompleteAviFile(folder.path("out/1-short.avi")));
    QFile earlier(folder.path("out/2-long.avi"));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), MinimalAvi());
    // The listing rules out a half-written file as well as a result for 3-never.wmv.
    QCOMPARE(EntriesBelow(folder.path("out")),
             (QStringList{QStringLiteral("1-short.avi"), QStringLiteral("2-long.avi")}));
    // 2-long.wmv is the one stopped and 3-never.wmv the one not started; the finished file is in
    // neither count.
    QVERIFY(QString::fromLocal8Bit(process.readAllStandardError())
                .contains(QStringLiteral("interrupted: 1 stopped, 1 not started")));
    // Once the batch has ended, no runner for the long file may be left working on its own.
    QCOMPARE(ProcessesNaming(longRunner), QStringList());
}

// Pairs arguments with the start of the expected message. QTest stores a plain literal as a
// QString, which is why the reason column can be fetched as one. x.wmv need not exist, because
// these errors end the run before a source matters.
void TestCli::usageErrorsExplainThemselves_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no paths") << QStringList{} << "no files or folders given";
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate", "x.wmv"} << "unknown option '--frobnicate'";
    QTest::newRow("missing output folder") << QStringList{"-o", "/no/such/folder", "x.wmv"}
                                           << "the output folder /no/such/folder does not exist";
    QTest::newRow("jobs not a number")
        << QStringList{"-j", "many", "x.wmv"} << "--jobs wants a whole number";
    QTest::newRow("jobs zero") << QStringList{"--jobs=0", "x.wmv"} << "--jobs wants a whole number";
    // The option comes last here, so nothing is left to serve as its value; the path before it
    // must not be taken instead.
    QTest::newRow("value missing") << QStringList{"x.wmv", "-o"} << "--output needs a value";
    QTest::newRow("unreadable list")
        << QStringList{"--files-from", "/no/such/list"} << "cannot read /no/such/list";
    QTest::newRow("missing encoder") << QStringList{"--encoder", "/no/such/encoder", "x.wmv"}
                                     << "there is no encoder at /no/such/encoder";
    QTest::newRow("a lone dash") << QStringList{"x.wmv", "-"}
                                 << "'-' is not a path; to read "
                                    "paths from standard input, use "
                                    "--files-from -";
    QTest::newRow("a wildcard extension")
        << QStringList{"--ext", "wmv,*", "x.wmv"} << "--ext wants extensions such as wmv";
    QTest::newRow("an unknown quality")
        << QStringList{"--quality=best", "x.wmv"} << "--quality wants standard or high, not 'best'";
    QTest::newRow("an unknown profile") << QStringList{"--profile", "dvd", "x.wmv"}
                                        << "--profile wants standard or players, not 'dvd'";
}

// Checks the shape of an error: the program's name and the reason first, the hint about --help
// last, exit code 2 and nothing on standard output.
void TestCli::usageErrorsExplainThemselves() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const CliResult run = RunCli(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("veltrano-convert: ") + reason),
             qPrintable(run.err));
    QVERIFY(
        run.err.endsWith(QStringLiteral("Try 'veltrano-convert --help' for more information.\n")));
    QVERIFY(run.out.isEmpty());

    // Help that was asked for is no error: it goes to standard output with code 0, so it can be
    // piped.
    const CliResult help = RunCli({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains(QStringLiteral("--skip-existing")));
    QVERIFY(help.out.contains(QStringLiteral("Video is MPEG-4")));
    QVERIFY(help.out.contains(QStringLiteral("--quality Q")));
}

void TestCli::filesDeeperThanALongPathConvert() {
    // Over 4,096 bytes of path: found by the walk, converted beside it and into a folder.
    TestFolder folder;
    // Paths this long are refused by ordinary system calls, which is why the copy and the check of
    // the result go through helpers made for this depth.
    const QString deep = MakeDeepFolder(folder.path());
    QVERIFY(CopyToAnyDepth(Sample(1), deep + "/clip.wmv"));
    // The output folder lies inside the folder being scanned. The first run leaves clip.avi there,
    // but .avi is not among the extensions searched for by default, so the second run still finds
    // one source.
    const QString out = folder.makeFolder("out");
    const CliResult into = RunCli({"-o", out, folder.path()});
    const CliResult beside = RunCli({folder.path()});
    QVERIFY2(into.exitCode == 0 && into.err.contains("1 converted, 0 failed"),
             qPrintable(into.err));
    QVERIFY(IsCompleteAviFile(out + "/clip.avi"));
    QVERIFY2(beside.exitCode == 0 && beside.err.contains("1 converted, 0 failed"),
             qPrintable(beside.err));
    QVERIFY(IsCompleteAviAtAnyDepth(deep + "/clip.avi"));
    QProcess::execute("rm", {"-rf", folder.path()});  // Qt's clean-up does not reach so deep
}

// The second column says whether the result should carry the dates of its source.
void TestCli::resultsTakeTheirSourcesDates_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("sourcesDates");
    QTest::newRow("by default") << QStringList{} << true;
    QTest::newRow("--new-dates") << QStringList{"--new-dates"} << false;
}

void TestCli::resultsTakeTheirSourcesDates() {
    QFETCH(QStringList, options);
    QFETCH(bool, sourcesDates);
    TestFolder folder;
    const QString source = folder.path("holiday.wmv");
    QVERIFY(QFile::copy(Sample(1), source));
    // Taken in May 2004, last watched in 2010.
    const struct timespec taken[2] = {{1262304000, 0}, {1083827289, 500}};
    // Set after the copy, which would give the file new dates, and before the run. The array holds
    // the access time first and the modification time second.
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), taken, 0) == 0);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli(options + QStringList{"-o", out, source});
    QVERIFY2(run.exitCode == 0 && !run.err.contains("warning: " + source), qPrintable(run.err));
    struct stat result;
    QVERIFY(::stat(QFile::encodeName(out + "/holiday.avi").constData(), &result) == 0);
    if (sourcesDates) {
        QCOMPARE(result.st_mtim.tv_sec, taken[1].tv_sec);
        // The 500 nanoseconds are there to catch a copy of the dates that keeps whole seconds
        // only.
        QCOMPARE(result.st_mtim.tv_nsec, taken[1].tv_nsec);
        // Compared with the value set above and not with the source's present one, because reading
        // a file can move its access time forward.
        QCOMPARE(result.st_atim.tv_sec, taken[0].tv_sec);
    } else {
        // With --new-dates the result must be dated by the conversion, so its time has to fall
        // within the last ten minutes, far from 2004.
        QVERIFY(result.st_mtim.tv_sec > ::time(nullptr) - 600);
    }
}

void TestCli::protectedSourcesAreRefused() {
    // Protected files decode to noise: refused before the encoder runs, whichever object
    // says so, while an unprotected file beside them converts.
    TestFolder folder;
    const QString plain = folder.makeFolder("in") + "/plain.wmv";
    QVERIFY(QFile::copy(Sample(1), plain));
    // Both protected files are made from the plain one, so protection is what sets them apart from
    // the source that converts. The last argument picks which of the two markings is written.
    MakeProtectedWmv(plain, folder.path("in/bought.wmv"), false);
    MakeProtectedWmv(plain, folder.path("in/rented.wmv"), true);
    for (const QStringList& options : {QStringList{}, QStringList{"--new-dates"}}) {
        // Each round gets a folder of its own, "out" and "out--new-dates", so the result of the
        // first cannot satisfy the listing of the second.
        const QString out = folder.makeFolder("out" + options.join(""));
        const CliResult run = RunCli(options + QStringList{"-o", out, folder.path("in")});
        QCOMPARE(run.exitCode, 1);
        for (const char* name : {"bought.wmv", "rented.wmv"})
            QVERIFY2(run.err.contains(folder.path("in/") + name +
                                      ": it is protected (DRM) and cannot be converted"),
                     qPrintable(run.err));
        QCOMPARE(EntriesBelow(out), QStringList{"plain.avi"});
    }
}

void TestCli::sourcesThatAreNoMediaFilesNeverReachTheEncoder() {
    // Text files named .wmv that a media library would follow: a live playlist that never
    // ends, a script that reads the terminal, one that opens its own descriptor again and
    // again. Each fails at once with its reason; the real video after them converts.
    TestFolder folder;
    struct Case {
        const char* name;
        QByteArray content;
        const char* reason;
    };
    const QList<Case> cases{
        {"live.wmv", "#EXTM3U\n#EXT-X-TARGETDURATION:86400\n#EXTINF:86400,\nsegment.ts\n",
         "it is not a video file: it holds a playlist (M3U) of other files"},
        {"terminal.wmv", "ffconcat version 1.0\nfile 0\n",
         "it is not a video file: it holds Virtual concatenation script"},
        {"itself.wmv", "ffconcat version 1.0\nfile /proc/self/fd/6\nfile /proc/self/fd/6\n",
         "it is not a video file: it holds Virtual concatenation script"},
        {"empty.wmv", "", "it is not a video file: it is empty"},
    };
    // -j1 takes the files one after another, so a source that hangs would hold up the real video
    // at the end and show in the clock.
    QStringList arguments{"-j1", "-o", folder.makeFolder("out")};
    for (const Case& each : cases)
        arguments << folder.makeFile(QString("in/") + each.name, each.content);
    QVERIFY(QFile::copy(Sample(1), folder.path("in/z real.wmv")));
    arguments << folder.path("in/z real.wmv");
    QElapsedTimer clock;
    clock.start();
    // prlimit starts the program with at most 64 open descriptors, so a script that keeps
    // reopening itself would soon run out of them.
    const CliResult run = RunCli(arguments, {}, {}, {"prlimit", "--nofile=64"});
    // Checked before the exit code, so that a stall is reported as one and not as a wrong code.
    QVERIFY2(clock.elapsed() < 30'000, "the batch stalled");
    QCOMPARE(run.exitCode, 1);
    for (const Case& each : cases)
        QVERIFY2(run.err.contains(folder.path("in/") + each.name + ": " + each.reason + "\n"),
                 qPrintable(run.err));
    QCOMPARE(EntriesBelow(folder.path("out")), QStringList{"z real.avi"});
}

namespace {
// The result's INFO tags, as ffprobe reads them.
QJsonObject TagsOf(const QString& avi) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "json", avi});
    // A probe that fails or runs out of time is not reported here. Its output does not parse, each
    // lookup then gives an empty object, and the caller's comparison of the tags fails.
    probe.waitForFinished(30'000);
    return QJsonDocument::fromJson(probe.readAllStandardOutput())
        .object()["format"]
        .toObject()["tags"]
        .toObject();
}
}  // namespace

void TestCli::titlesAreCutAtACharacter_data() {
    QTest::addColumn<QString>("title");       // as ffmpeg writes it
    QTest::addColumn<QByteArray>("patched");  // UTF-16 units swapped in the file: "from>to"
    QTest::addColumn<QString>("kept");        // the result's title
    // Both counts matter: the limit applies to UTF-8 bytes, while the source file stores UTF-16
    // units. 127 emoji end at byte 1 + 508 = 509, and the 128th would end at 513.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");  // 4 bytes, 2 UTF-16 units
    // 1 + 200 x 4 bytes: cut at 512 would split the 128th emoji; 127 stay.
    QTest::newRow("cut inside a pair")
        << "A" + emoji.repeated(200) << QByteArray() << "A" + emoji.repeated(127);
    // A lone surrogate is one character: it cannot make the tag's length wrong, so the rest
    // of the title sets no tag of its own.
    QTest::newRow("a lone surrogate") << QString::fromUtf8("x\u00e9:genre=Evil:subject=Evil")
                                      << QByteArray("x\x00\xe9\x00:\x00>x\x00\x00\xd8:\x00", 13)
                                      << QString::fromUtf8("x\ufffd:genre=Evil:subject=Evil");
}

// Writes a title into a copy of the sample, alters its bytes in the file where ffmpeg could not
// write such text, converts it and reads the title back.
void TestCli::titlesAreCutAtACharacter() {
    QFETCH(QString, title);
    QFETCH(QByteArray, patched);
    QFETCH(QString, kept);
    TestFolder folder;
    const QString source = folder.path("tagged.wmv");
    // Stream copy leaves the sample's audio and video as they are and changes the metadata alone.
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-i", Sample(1), "-c", "copy", "-metadata",
                                          "title=" + title, source}),
             0);
    // The QFile lives inside this block, so it is closed, and its buffer written out, before the
    // converter opens the file.
    if (!patched.isEmpty()) {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const QList<QByteArray> swap = patched.split('>');
        // The neighbouring x and colon are part of the pattern, since the two bytes of é alone
        // could turn up earlier in the file.
        const qsizetype at = bytes.indexOf(swap[0]);
        QVERIFY(at >= 0);
        // Both sides are six bytes long, so no length or offset stored in the file becomes wrong.
        // The explicit 13 in the table is needed because the literal contains NUL bytes, at which
        // it would otherwise end.
        bytes.replace(at, swap[0].size(), swap[1]);
        // readAll leaves the position at the end; without the seek the bytes would be appended to
        // the old ones.
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    }
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-o", out, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QJsonObject tags = TagsOf(out + "/tagged.avi");
    QCOMPARE(tags["title"].toString(), kept);
    // keys() is sorted, so the order is fixed. A genre or subject here would mean that text from
    // the title had been read as further tags.
    QCOMPARE(tags.keys(), QStringList({"software", "title"}));  // no tag of the title's
}

void TestCli::whatASourceSaysOfItselfIsKeptAsData() {
    // Its title, author and copyright go into the result's INFO tags, character for
    // character: nothing in them is read as an option of the encoder.
    TestFolder folder;
    const QString source = folder.path("tagged.wmv");
    // The commas, quotes, colon and option-like words would each mean something to a command line
    // or an option parser, and must come back unchanged.
    const QString title = "Beach: day=1, \"fun\" -ofps 1 -o /tmp/x";
    const QString author = QString::fromUtf8("Ann\xe2\x80\x99s cam\nline 2:artist=%3%evil");
    const QString copyright = QString(600, u'\u00e9');  // 1,200 bytes: cut at 512
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-i", Sample(1), "-c", "copy", "-metadata",
                                          "title=" + title, "-metadata", "author=" + author,
                                          "-metadata", "copyright=" + copyright, source}),
             0);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-o", out, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "json",
                            out + "/tagged.avi"});
    QVERIFY(probe.waitForFinished(30'000));
    const QJsonObject tags = QJsonDocument::fromJson(probe.readAllStandardOutput())
                                 .object()["format"]
                                 .toObject()["tags"]
                                 .toObject();
    QCOMPARE(tags["title"].toString(), title);
    // The source's author comes back under the name artist, and its line break has become a space;
    // the rest, percent signs included, is untouched.
    QCOMPARE(tags["artist"].toString(), QString(author).replace(u'\n', u' '));
    // é takes two bytes in UTF-8, so 512 bytes hold 256 of the 600.
    QCOMPARE(tags["copyright"].toString(), QString(256, u'\u00e9'));
    // Had "-ofps 1" in the title been obeyed, the first video stream would no longer run at 25
    // frames a second.
    QCOMPARE(ProbeStreams(out + "/tagged.avi").first().section(u',', 1), "25/1");
}

// Fills a folder with entries that a scan passes over for different reasons, and expects a warning
// with the reason for those that match the search.
void TestCli::whatAFolderScanLeavesOutIsNamed() {
    TestFolder folder;
    const QString in = folder.makeFolder("in");
    folder.makeFolder("in/sub");
    for (const char* name :
         {"a.wmv", "sub/b.ASF", "clip.mkv", ".hidden.wmv", "~lock.wmv", ".café.wmv"})
        QVERIFY(QFile::copy(Sample(1), in + "/" + name));
    // Names in Latin-1, as another system wrote them: no path can hold them as text.
    const QByteArray root = QFile::encodeName(in);
    struct RemoveLatin1Names {  // the temporary folder cannot name them to remove them
        QByteArray root;
        // Declared after the temporary folder and so destroyed before it, which empties the folder
        // of these names in time. As a destructor it also runs when a check fails and returns
        // early.
        ~RemoveLatin1Names() {
            ::unlink(root + "/caf\xe9.wmv");
            ::unlink(root + "/\xe9t\xc3\xa9.wmv");
            ::rmdir(root + "/d\xe9j\xe0");
        }
    } removeLatin1Names{root};
    // One byte of Latin-1 before valid UTF-8: only the stray byte shows as an escape.
    for (const char* name : {"/caf\xe9.wmv", "/\xe9t\xc3\xa9.wmv"}) {
        // An empty file will do, because the name alone decides that it is left out.
        const int latin1 = ::open(root + name, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        QVERIFY(latin1 >= 0);
        ::close(latin1);
    }
    QVERIFY(::mkdir(root + "/d\xe9j\xe0", 0700) == 0);
    // Opening a pipe for reading waits until someone writes to it, so the scan must recognise it
    // by its kind and not by trying to read it.
    QVERIFY(::mkfifo(root + "/fifo.wmv", 0600) == 0);
    QVERIFY(::symlink("nowhere", root + "/broken.wmv") == 0);

    struct Case {
        QStringList extensions;
        QStringList planned;
    };
    // The first two cases ask for the same thing in two ways: a list with commas, or a repeated
    // option, with either letter case and a leading dot allowed. The third shows that .asf is not
    // searched for by default.
    for (const Case& c :
         {Case{{"--ext", "wmv,asf"}, {"a.wmv", "sub/b.ASF"}},
          Case{{"--ext", "ASF", "--ext", ".wmv"}, {"a.wmv", "sub/b.ASF"}}, Case{{}, {"a.wmv"}}}) {
        // --dry-run prints "source -> result" lines on standard output and converts nothing, so
        // the three cases work on the same untouched folder.
        const CliResult run = RunCli(c.extensions + QStringList{"--dry-run", in});
        // Entries left out by a scan are warnings, not failures.
        QCOMPARE(run.exitCode, 0);
        QStringList planned;
        for (const QString& line : run.out.split(u'\n', Qt::SkipEmptyParts))
            planned.append(QDir(in).relativeFilePath(line.section(QStringLiteral(" -> "), 0, 0)));
        QCOMPARE(planned, c.planned);
        for (const QString& expected :
             {"left out " + in + "/d\\xE9j\\xE0: its name is not valid UTF-8",
              "left out " + in + "/caf\\xE9.wmv: its name is not valid UTF-8",
              "left out " + in + "/\\xE9té.wmv: its name is not valid UTF-8",
              "left out " + in + "/.café.wmv: a hidden file",
              "left out " + in + "/fifo.wmv: not a regular file",
              "left out " + in + "/broken.wmv: a broken link",
              "left out " + in + "/.hidden.wmv: a hidden file",
              "left out " + in + "/~lock.wmv: its name starts with ~"})
            QVERIFY2(run.err.contains("veltrano-convert: warning: " + expected + "\n"),
                     qPrintable(expected + "\n" + run.err));
        QVERIFY(!run.err.contains("clip.mkv"));  // only what was searched for is told of
    }

    // Searches in/sub because it holds nothing but b.ASF. In the folder above, the unreadable
    // folder name would add a warning of its own and break the exact comparison.
    const CliResult nothing = RunCli({"--ext", "mpg", in + "/sub"});
    QCOMPARE(nothing.exitCode, 0);
    QCOMPARE(nothing.err, QString("veltrano-convert: warning: nothing to convert: no files ending "
                                  "in .mpg were found\n"));
}

void TestCli::namesReachTheTerminalEscaped_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // The window program takes part too, because it also prints unknown arguments to the terminal.
    const QString window = QStringLiteral(VELTRANO_PROGRAM_FOLDER "/veltrano");
    // A name that sets the terminal's title, clears the screen and draws a fake prompt.
    const QString hostile = "-\x1b]2;owned\x07\x1b[2J$ ";
    // The escape character is shown as \e and the bell as \x07. This program quotes the whole
    // argument, while veltrano-convert below names just the first character after the dash.
    QTest::newRow("veltrano, an unknown option")
        << window << hostile << "-\\e]2;owned\\x07\\e[2J$ ";
    QTest::newRow("veltrano-convert, an unknown option")
        << Cli << hostile << "unknown option '-\\e'";
    // A right-to-left override shows "clip.exe.wmv" as "clip.vmw.exe".
    QTest::newRow("veltrano-convert, a bidi override in a file name")
        << Cli << QString("clip\u202Eexe.wmv") << "clip\\u{202e}exe.wmv";
    QTest::newRow("veltrano-convert, an isolate in a file name")
        << Cli << QString("clip\u2067x\u2069.wmv") << "clip\\u{2067}x\\u{2069}.wmv";
    // A newline and the two characters \ n must not print alike.
    QTest::newRow("veltrano-convert, a newline in a file name")
        << Cli << QString("a\nb.wmv") << "/a\\nb.wmv:";
    // The name holds a real backslash, which is doubled when shown. That keeps it apart from the
    // row above, where one backslash and an n stand for a line break.
    QTest::newRow("veltrano-convert, a backslash in a file name")
        << Cli << QString("a\\nb.wmv") << "/a\\\\nb.wmv:";
    // Invisible characters: "clip.wmv" and "clip\u200b.wmv" are two files.
    QTest::newRow("veltrano-convert, a zero-width space in a file name")
        << Cli << QString("clip\u200B.wmv") << "/clip\\u{200b}.wmv:";
    QTest::newRow("veltrano-convert, a byte-order mark in a file name")
        << Cli << QChar(0xfeff) + QString("clip.wmv") << "/\\u{feff}clip.wmv:";
}

void TestCli::namesReachTheTerminalEscaped() {
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    TestFolder folder;
    QString argument = name;
    // A name starting with a dash is passed as it is, to be taken for an option. The others become
    // files whose contents cannot be converted, so the failure message has to print their path.
    if (!name.startsWith(u'-')) argument = folder.makeFile(name, "not a video");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The window program needs a Qt platform even to reject an option; "offscreen" lets it start
    // without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(program, {argument});
    QVERIFY(process.waitForFinished(60'000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(shown), qPrintable(err));
    // Looks at the whole output and not just the expected piece: apart from line breaks, no
    // control character and none of the invisible or direction-changing characters used in the
    // table may get through raw. A failure prints the character's code in hexadecimal.
    for (const QChar c : err)
        QVERIFY2(c == u'\n' ||
                     (c >= u' ' && c != QChar(0x7f) && c != QChar(0x202e) && c != QChar(0x2067) &&
                      c != QChar(0x2069) && c != QChar(0x200b) && c != QChar(0xfeff)),
                 qPrintable(QString::number(c.unicode(), 16)));
}

void TestCli::helpersOfAnotherVersionFailEachFileSayingSo() {
    // The runner, then the probe, as a package upgraded under a batch leaves them.
    TestFolder folder;
    const QStringList clips = MakeClips(folder.path("in"), 2);
    for (const QString& helper : {QString(ProgramNames::Runner), QString(ProgramNames::Prober)}) {
        // Works on a copy of the program folder, so swapping a helper does not disturb the
        // programs the other tests use. Each round starts from a fresh copy with one helper
        // replaced.
        const QString programs = CopyOfProgramFolder(folder.path("program-" + helper));
        // The old helper must go first, because QFile::copy refuses to overwrite an existing file.
        QFile::remove(programs + "/" + helper);
        if (helper == ProgramNames::Prober) {
            QVERIFY(QFile::copy(STAND_IN_PROBE_EXECUTABLE, programs + "/" + helper));
        } else {
            // The script ends with code 113 whatever it is asked to do. The file is closed at the
            // end of this block, before the batch starts, since Linux does not run a file that is
            // still open for writing. Read permission is needed as well, because the shell reads
            // the script.
            QFile runner(programs + "/" + helper);
            QVERIFY(runner.open(QIODevice::WriteOnly));
            runner.write("#!/bin/sh\nexit 113\n");
            runner.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        }
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("STAND_IN_OTHER_CALLER", "1");
        cli.setProcessEnvironment(environment);
        // Starts the copied program and not the usual one, so that it works with the altered
        // helper lying beside it.
        cli.start(programs + "/veltrano-convert",
                  QStringList{"--no-inhibit", "-o", folder.makeFolder("out-" + helper)} << clips);
        QVERIFY(cli.waitForFinished(60'000));
        QCOMPARE(cli.exitCode(), 1);
        const QString told = QString::fromUtf8(cli.readAllStandardError());
        // Two clips must give the message twice: the files fail one by one with the reason,
        // instead of the batch ending at the first.
        QVERIFY2(told.count("Veltrano was updated while converting; start the batch again") ==
                     clips.size(),
                 qPrintable(told));
    }
}

// Runs the tests with a QCoreApplication, so the test program itself needs no display. The moc
// file below is included because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_veltrano_convert.moc"
