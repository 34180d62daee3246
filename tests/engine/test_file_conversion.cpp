// One file's conversion: its output name, the staged encoder, what became of it.
#include "Fixtures.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/BatchPlanner.h"
#include "engine/convert/BatchProgress.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/EncodeFailure.h"
#include "engine/convert/EncodeProfile.h"
#include "engine/convert/FileConversion.h"
#include "engine/convert/OutputFileName.h"
#include "engine/convert/PlacedResults.h"
#include "engine/convert/StagedEncoder.h"
#include "engine/helpers/StreamProbe.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>

// Follows one source from its output name to its outcome, with real files in temporary folders
// and, in the outcome tests, a scripted launcher instead of a real encoder process. There a
// FileConversion goes through a fixed order: prepare(), then start() only if isReady(), then
// ended() with the exit code and last output, and outcome() is read at the end. A result that was
// placed leaves its folder with the batch, whose flush() names the folders it could not flush. The
// planner, the placed results and the progress are tested directly, with no encoder run. Slots
// share no state: those that need files make a folder of their own.
class TestFileConversion : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that one adds. Renaming only one of the two breaks the pairing, and QFETCH then finds no
    // data.
    void outputFileName_data();
    void outputFileName();
    void whatBecameOfAFile_data();
    void whatBecameOfAFile();
    void whatStopsAFileBeforeItStarts_data();
    void whatStopsAFileBeforeItStarts();
    void stagedEncoderIsTheOneThatRuns();
    void theStreamProbeTellsWhatASourceIs();
    void plannerKnowsSourcesAndPlacedResultsFlushFailures();
    void reasonsSayWhatHappened();
    void aBatchsProgressWeighsEachFileByItsLength_data();
    void aBatchsProgressWeighsEachFileByItsLength();
};

namespace {
// A batch of one source with an encoder staged in a private folder.
struct OneFileBatch {
    OneFileBatch() {
        FakeEnvironment environment;
        environment.variables["TEMP"] = folder.makeFolder("tmp");
        // In Qt's flags 0x7700 is read, write and execute for the owner and nothing for group or
        // others, which is mode 0700. It is set before Stage() is pointed at this folder through
        // TEMP.
        QFile::setPermissions(folder.path("tmp"), QFile::Permissions(0x7700));
        batch.setEncoder(StagedEncoder::Stage(
            QString(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Encoder, environment));
        batch.setProber(QString(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober);
        source = folder.makeFile("in/clip.wmv");
        // Only the folder is made here; the result itself is just a name, so a test can take the
        // existence of this file as proof that the conversion placed it.
        output = folder.makeFolder("out") + "/clip.avi";
        batch.addSource(source);
    }
    // Members are destroyed in reverse order, so the folder declared first outlives the batch and
    // the encoder staged inside it.
    TestFolder folder;
    ConversionBatch batch;
    QString source, output;
};
}  // namespace

// The rule the rows pin down: whatever follows the last dot of the file name, even nothing, gives
// way to "avi", and a name without a dot gets ".avi" added. Only the last part of the path counts,
// so "/v.x/clip" has no extension to replace.
void TestFileConversion::outputFileName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "/v/clip.wmv"
                           << "clip.avi";
    QTest::newRow("last extension, any case") << "/v/a.b.WMV"
                                              << "a.b.avi";
    QTest::newRow("ends in a dot") << "/v/clip."
                                   << "clip.avi";
    QTest::newRow("only an extension") << "/v/.wmv"
                                       << ".avi";
    QTest::newRow("no dot gets .avi appended") << "/v/clip"
                                               << "clip.avi";
    QTest::newRow("dot in a folder name only") << "/v.x/clip"
                                               << "clip.avi";
}

void TestFileConversion::outputFileName() {
    QFETCH(QString, source);
    QFETCH(QString, name);
    QCOMPARE(OutputFileName(source), name);
}

void TestFileConversion::whatBecameOfAFile_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("writesAnAvi");
    QTest::addColumn<bool>("stopRequested");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reason");
    using F = EncodeFailure;
    QTest::newRow("converted") << 0 << true << false << int(F::None) << "";
    QTest::newRow("exit 0, no AVI") << 0 << false << false << int(F::IncompleteResult)
                                    << "the encoder exited with 0 but left no complete AVI";
    // An AVI is written in this row and the outcome is still a failure: a non-zero exit code
    // outweighs a complete file, and the result is not placed.
    QTest::newRow("exit 1") << 1 << true << false << int(F::EncoderFailed)
                            << "the encoder exited with code 1";
    QTest::newRow("killed") << 128 + 9 << false << false << int(F::EncoderFailed)
                            << "the encoder was killed by signal 9 (Killed)";
    // This row and the next have the same exit code, 143 for signal 15, and neither writes an AVI.
    // Only the stop request differs, so that alone decides between Stopped and EncoderFailed.
    QTest::newRow("stopped when asked")
        << 128 + 15 << false << true << int(F::Stopped) << "stopped before it was converted";
    QTest::newRow("the same signal unasked") << 128 + 15 << false << false << int(F::EncoderFailed)
                                             << "the encoder was killed by signal 15 (Terminated)";
}

// Plays the whole life of a conversion with a process that ends as the row says. The reason, the
// placed file, the kept output lines and the batch's flush list must all agree with the one
// outcome.
void TestFileConversion::whatBecameOfAFile() {
    QFETCH(int, exitCode);
    QFETCH(bool, writesAnAvi);
    QFETCH(bool, stopRequested);
    QFETCH(int, failure);
    QFETCH(QString, reason);
    OneFileBatch one;
    ScriptedProcessLauncher launcher;
    launcher.script = {1, exitCode, 0};
    FileConversion conversion(one.batch, one.source, one.output);
    conversion.prepare();
    QVERIFY(conversion.isReady());
    // The test writes the encoder's file itself, where the request says the encoder would write.
    // This has to come after prepare(), once the conversion is ready and has a request to give,
    // and before ended(), which judges what is there.
    if (writesAnAvi) TestFolder::writeFile(WrittenPath(conversion.request()), MinimalAvi());
    std::unique_ptr<RunningProcess> process = conversion.start(launcher);
    QVERIFY(process);
    if (stopRequested) process->stop();
    QVERIFY(process->waitForEnd(0));
    // The exit code cannot tell a requested stop from a signal sent by someone else, so the caller
    // passes on whether it asked for one.
    conversion.ended(
        process->exitCode(), process->outputTail(),
        stopRequested ? FileConversion::StopAsked::ForTheBatch : FileConversion::StopAsked::No);

    const ConversionOutcome& outcome = conversion.outcome();
    QCOMPARE(int(outcome.failure), failure);
    QCOMPARE(outcome.reason, reason);
    QCOMPARE(outcome.converted(), failure == int(EncodeFailure::None));
    QCOMPARE(QFile::exists(one.output), outcome.converted());
    // Only a failure that ran keeps the encoder's last words; a stop is no failure.
    const bool failedRunning = !outcome.converted() && outcome.failure != EncodeFailure::Stopped;
    QCOMPARE(outcome.outputLines, failedRunning ? QStringList{"scripted output"} : QStringList());
    // A placed result's folder is flushed when the batch ends (here it is gone by then).
    QVERIFY(QDir(one.folder.path("out")).removeRecursively());
    // With the folder removed, flushing it must fail, and the returned list shows whether the
    // conversion had registered it. A converted file yields "out"; a failed or stopped one yields
    // an empty list, as it placed nothing.
    QCOMPARE(one.batch.flush(),
             outcome.converted() ? QStringList{one.folder.path("out")} : QStringList());
}

// In the rows with a startError of 0, prepare() itself finds the obstacle. The last row passes
// prepare() and fails only when the launcher is asked to start.
void TestFileConversion::whatStopsAFileBeforeItStarts_data() {
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<int>("startError");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reason");
    using F = EncodeFailure;
    QTest::newRow("source gone") << "in/gone.wmv"
                                 << "out/gone.avi" << 0 << int(F::SourceUnreadable)
                                 << "cannot be read (gone, or no permission) (No such file or "
                                    "directory)";
    QTest::newRow("source is a folder")
        << "in"
        << "out/in.avi" << 0 << int(F::SourceNotRegular) << "not a regular file";
    // Source and result are the same path here, and it is also the source the fixture added to its
    // batch.
    QTest::newRow("result would replace the source")
        << "in/clip.wmv"
        << "in/clip.wmv" << 0 << int(F::WouldReplaceSource)
        << "its result would replace a source file";
    QTest::newRow("no output folder") << "in/clip.wmv"
                                      << "missing/clip.avi" << 0 << int(F::CannotWrite)
                                      << "cannot write to the output folder (No such file or "
                                         "directory)";
    QTest::newRow("runner cannot start") << "in/clip.wmv"
                                         << "out/clip.avi" << ENOENT << int(F::CannotStart)
                                         << "the encoder could not be started (No such file or "
                                            "directory)";
}

void TestFileConversion::whatStopsAFileBeforeItStarts() {
    QFETCH(QString, sourceName);
    QFETCH(QString, outputName);
    QFETCH(int, startError);
    QFETCH(int, failure);
    QFETCH(QString, reason);
    OneFileBatch one;
    ScriptedProcessLauncher launcher;
    launcher.script.startError = startError;
    FileConversion conversion(one.batch, one.folder.path(sourceName), one.folder.path(outputName));
    conversion.prepare();
    // A file that failed in prepare() must not be started. In the ENOENT row it is ready, start()
    // gives back null, and the launcher has seen exactly one attempt; in the others it has seen
    // none.
    QCOMPARE(conversion.isReady(), startError != 0);
    if (conversion.isReady()) QVERIFY(!conversion.start(launcher));
    QCOMPARE(int(conversion.outcome().failure), failure);
    QCOMPARE(conversion.outcome().reason, reason);
    QCOMPARE(launcher.started.size(), startError ? 1 : 0);
    // Nothing is left in the output folder either way.
    QCOMPARE(QDir(one.folder.path("out"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// Stages a shell script as the encoder, puts another script under the staged path, then launches.
// The text found in the result tells which of the two ran.
void TestFileConversion::stagedEncoderIsTheOneThatRuns() {
    // Whoever swaps the staged file after it was checked changes nothing.
    TestFolder folder;
    const QString programs = folder.makeFolder("program");
    // It runs confined: its result is the one file it may write.
    ResultFixture fixture(folder.makeFolder("out"), "out.avi");
    folder.makeFile("program/mencoder", "#!/bin/sh\necho original > \"$1\"\n");
    QFile::setPermissions(programs + "/mencoder", QFile::Permissions(0x7500));
    FakeEnvironment environment;
    environment.variables["TEMP"] = folder.makeFolder("tmp");
    StagedEncoder staged = StagedEncoder::Stage(programs + "/mencoder", environment);
    QVERIFY(staged.isValid());
    // The copy's hidden name is gone once it is open: nothing of ours stays in TEMP.
    QVERIFY2(staged.path().startsWith(environment.variables["TEMP"] + "/.veltrano-mencoder-"),
             qPrintable(staged.path()));
    QCOMPARE(QDir(environment.variables["TEMP"])
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // The staged name no longer exists, so opening it for writing creates a new file instead of
    // changing the staged copy.
    QFile impostor(staged.path());
    QVERIFY(impostor.open(QIODevice::WriteOnly));
    impostor.write("#!/bin/sh\necho impostor > \"$1\"\n");
    impostor.close();
    QFile::setPermissions(staged.path(), QFile::Permissions(0x7500));

    LaunchRequest request = Program(staged.path(), {fixture.childPath()});
    // The descriptor still refers to the file that was staged, whatever now lies at its path.
    // Without it the request would name the program by path alone, and that path now leads to the
    // impostor.
    request.programFile = staged.descriptor();
    request.result = fixture.result;
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    QCOMPARE(RunToEnd(launcher, request), ResultIncomplete);  // no AVI, but it ran
    QCOMPARE(fixture.written(), QByteArray("original\n"));
}

void TestFileConversion::theStreamProbeTellsWhatASourceIs() {
    TestFolder folder;
    // One probe for every source, as a batch has.
    StreamProbe prober(QString(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober);
    // The file is closed when the lambda returns, so the descriptor is valid only during the call
    // to probe(). The facts come back by value and can be used afterwards.
    auto probe = [&](const QString& path, const std::function<bool()>& stopAsked = {}) {
        QFile file(path);
        // QVERIFY leaves its function with a plain return, which does not compile in a lambda that
        // returns facts; qFatal ends the run instead.
        if (!file.open(QIODevice::ReadOnly)) qFatal("cannot open %s", qPrintable(path));
        return prober.probe(file.handle(), stopAsked);
    };
    MakeWmv(folder.path("clip.wmv"));
    const ProbeFacts video = probe(folder.path("clip.wmv"));
    QCOMPARE(video.verdict, ProbeFacts::Verdict::Media);
    QCOMPARE(FrameRateArgument(video), "25");
    QCOMPARE(QSize(video.width, video.height), QSize(160, 120));
    QVERIFY(video.hasAudio);
    QCOMPARE(video.audioChannels, 1);

    // A playlist is named, not followed: a live one, and a plain list of files behind a
    // byte order mark, which no FFmpeg names.
    for (const QByteArray& text : {QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\nsegment.ts\n"),
                                   QByteArray("\xEF\xBB\xBF#EXTM3U\nclip.wmv\n")}) {
        const ProbeFacts playlist = probe(folder.makeFile("list.wmv", text));
        QCOMPARE(playlist.verdict, ProbeFacts::Verdict::NotAVideo);
        QCOMPARE(QString::fromStdString(playlist.reason),
                 "it holds a playlist (M3U) of other files");
    }

    // A stop asked while the streams are read ends the probe.
    int asked = 0;
    // The callback counts its calls and says yes at the first one, since ++asked is then 1. A
    // count above zero proves that the probe did ask, and did not end as Stopped for another
    // reason.
    const ProbeFacts stopped = probe(folder.path("clip.wmv"), [&] { return ++asked > 0; });
    QCOMPARE(stopped.verdict, ProbeFacts::Verdict::Stopped);
    QVERIFY(asked > 0);
    QCOMPARE(FrameRateArgument(probe(folder.path("clip.wmv"))), "25");  // and goes on
}

// Checks how planned files are matched by source and by result even when links spell one path in
// different ways, and how folders that cannot be flushed are reported.
void TestFileConversion::plannerKnowsSourcesAndPlacedResultsFlushFailures() {
    TestFolder folder;
    const QString out = folder.makeFolder("out");
    const QString a = folder.makeFile("a/clip.wmv", "a");
    const QString b = folder.makeFile("b/clip.wmv", "b");
    QVERIFY(QFile::link(out, folder.path("also-out")));
    QVERIFY(QFile::link(a, folder.path("a-again.wmv")));
    QVERIFY(QFile::link(folder.path("a"), folder.path("a-folder")));
    ConversionBatch batch;
    // The order matters to the table: a is number 0, its link 1 and b 2. The row whose result
    // would replace b expects 2 in both runs, so that number does not move when repeats are
    // dropped.
    for (const QString& source : {a, folder.path("a-again.wmv"), b}) batch.addSource(source);
    using Fate = PlannedFile::Fate;
    struct Planned {
        QString source, output;
        Fate fate;
        qsizetype other;  // for the window's rows, which keep repeats
    };
    // Rows build on each other: the planner gets them in this order, and the first to claim a
    // result keeps it. For SameResult, "other" is the row that did, as in the seventh row, where a
    // wants the result already claimed by b in row 5. Inserting or moving a row means renumbering.
    const QList<Planned> table{
        {a, out + "/clip.avi", Fate::Convert, -1},
        {folder.path("a-again.wmv"), out + "/clip.avi", Fate::Convert, -1},  // a repeat
        {b, out + "/clip.avi", Fate::SameResult, 0},
        {b, folder.path("also-out/clip.avi"), Fate::SameResult, 0},  // another spelling
        {b, out + "/other.avi", Fate::Convert, -1},
        {b, folder.path("not-yet/clip.avi"), Fate::Convert, -1},
        {a, folder.path("not-yet/clip.avi"), Fate::SameResult, 5},
        {b, folder.path("a-folder/clip.wmv"), Fate::WouldReplaceSource, 0},  // another spelling
        {a, b, Fate::WouldReplaceSource, 2},
        {a, folder.path("a/clip.avi"), Fate::Convert, -1},  // a result made before
    };
    for (const auto repeats :
         {BatchPlanner::Repeats::ConvertedAgain, BatchPlanner::Repeats::Dropped}) {
        BatchPlanner planner(batch, repeats);
        const bool dropped = repeats == BatchPlanner::Repeats::Dropped;
        for (const Planned& row : table) {
            const bool isRepeat = row.source.endsWith("a-again.wmv");
            QCOMPARE(planner.add(row.source, row.output), !(dropped && isRepeat));
            // A dropped repeat adds no file, so files().last() would still be the previous row's.
            if (dropped && isRepeat) continue;
            const PlannedFile& file = planner.files().last();
            QCOMPARE(file.fate, row.fate);
            // Without the repeat at row 1, every later file sits one place lower. The clash with
            // row 5 is then reported as 4, while clashes with row 0 stay at 0.
            const qsizetype shift = dropped && row.fate == Fate::SameResult && row.other > 1;
            QCOMPARE(file.other, row.other - shift);
            if (row.fate == Fate::SameResult)
                QCOMPARE(file.otherSource, planner.files()[file.other].source);
        }
        // No file was ever made at a/clip.avi, yet the fate changes: keepResult() takes the
        // caller's word, unlike keepResultIfThere() below, which looks at the file.
        planner.keepResult(planner.files().size() - 1);
        QCOMPARE(planner.files().last().fate, Fate::KeptFromBefore);
    }

    // A result reserved by a later file (one started ahead of its turn) is that file's: an
    // earlier file with the same result yields to it, whatever the spelling.
    BatchPlanner replanned(batch, BatchPlanner::Repeats::ConvertedAgain);
    // The reservation names the place b will take, 1, before any file is added. Made after a was
    // added it would come too late, as the first claim wins.
    replanned.reserveResult(1, b, out + "/clip.avi");
    replanned.add(a, folder.path("also-out/clip.avi"));
    replanned.add(b, out + "/clip.avi");
    QCOMPARE(replanned.files()[0].fate, Fate::SameResult);
    QCOMPARE(replanned.files()[0].other, 1);
    QCOMPARE(replanned.files()[0].otherSource, b);
    QCOMPARE(replanned.files()[1].fate, Fate::Convert);

    // Only a complete result of the user's own is kept from before.
    BatchPlanner keeping(batch, BatchPlanner::Repeats::ConvertedAgain);
    const QString complete = folder.makeFile("kept/complete.avi", MinimalAvi());
    const QString truncated = folder.makeFile("kept/truncated.avi", MinimalAvi().left(8));
    for (const QString& output : {complete, truncated, folder.path("kept/missing.avi")})
        keeping.add(a, output);
    QVERIFY(keeping.keepResultIfThere(0));
    // A refusal leaves the plan as it was: the file cut off after 8 bytes is still to be
    // converted.
    QVERIFY(!keeping.keepResultIfThere(1));
    QVERIFY(!keeping.keepResultIfThere(2));
    QCOMPARE(keeping.files()[0].fate, Fate::KeptFromBefore);
    QCOMPARE(keeping.files()[1].fate, Fate::Convert);

    PlacedResults placed;
    placed.add(out + "/clip.avi");
    const QString gone = folder.makeFolder("gone");
    placed.add(gone + "/clip.avi");
    QVERIFY(QDir(gone).removeRecursively());
    // Only the folder that could not be flushed is returned; "out" still exists and is not listed.
    // The failed one is forgotten as well, so the second call has nothing to report.
    QCOMPARE(placed.flush(), QStringList{gone});
    QCOMPARE(placed.flush(), QStringList());  // flushed once per batch
}

void TestFileConversion::reasonsSayWhatHappened() {
    // The encoder's notable line comes first when it is not among its last lines.
    QByteArray output = "MEncoder 1.5\nFilters have not been configured! Empty file?\n";
    // The position updates end in carriage returns, and these must count as line ends. Taken as
    // one line, they would leave only four lines in the whole output, and the six expected below
    // could not be reached.
    for (int i = 0; i < 8; ++i) output += QByteArray("Pos: ") + QByteArray::number(i) + "s\r";
    output += "\nExiting...\n";
    const QStringList lines = LastOutputLines(output, 5);
    QCOMPARE(lines.first(), QString("Filters have not been configured! Empty file?"));
    // The limit of five holds for the last lines; the notable line comes on top of it, making six.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.last(), QString("Exiting..."));
    QCOMPARE(LastOutputLines("Cannot open file\nExiting...\n", 5),
             QStringList({"Cannot open file", "Exiting..."}));  // never twice
    // "Is the disk full?" only when it is.
    QVERIFY(!DescribeFailure(EncodeFailure::IncompleteResult, 0).contains("disk"));
    QVERIFY(DescribeFailure(EncodeFailure::DiskFull, 0).contains("disk is full"));
    // The third argument is an errno value, and the system's text for it becomes part of the
    // reason.
    QVERIFY(DescribeFailure(EncodeFailure::CannotWrite, 0, EMFILE).contains("Too many open files"));
}

// The fraction is the seconds done over the seconds in all. Half of the 60 s file gives 30 / 100 =
// 0.3, and the two short ones give (30 + 10) / 100 = 0.4. A position of 90 in a 40 s file counts
// as 40. An unknown length takes the mean of the known ones, (60 + 20) / 2 = 40, so the total is
// 120. A length of 0 is not unknown: it adds nothing to either side.
void TestFileConversion::aBatchsProgressWeighsEachFileByItsLength_data() {
    QTest::addColumn<QList<double>>("seconds");    // each file's; -1 unknown
    QTest::addColumn<QList<double>>("positions");  // each encoder's; -1 done
    QTest::addColumn<double>("fraction");
    QTest::newRow("nothing yet") << QList<double>{60, 30, 10} << QList<double>{0, 0, 0} << 0.0;
    QTest::newRow("the long one half way")
        << QList<double>{60, 30, 10} << QList<double>{30, 0, 0} << 0.3;
    QTest::newRow("the short ones done")
        << QList<double>{60, 30, 10} << QList<double>{0, -1, -1} << 0.4;
    QTest::newRow("a position past the end counts as the end")
        << QList<double>{60, 40} << QList<double>{0, 90} << 0.4;
    QTest::newRow("an unknown length weighs the average")
        << QList<double>{60, 20, -1} << QList<double>{0, 0, -1} << 40.0 / 120;
    QTest::newRow("none known: all alike") << QList<double>{-1, -1} << QList<double>{-1, 0} << 0.5;
    QTest::newRow("a file not encoded weighs nothing")
        << QList<double>{0, 50} << QList<double>{-1, 25} << 0.5;
}

void TestFileConversion::aBatchsProgressWeighsEachFileByItsLength() {
    QFETCH(QList<double>, seconds);
    QFETCH(QList<double>, positions);
    QFETCH(double, fraction);
    BatchProgress progress(std::vector<double>(seconds.begin(), seconds.end()));
    for (qsizetype file = 0; file < positions.size(); ++file) {
        if (positions[file] < 0)
            progress.setDone(size_t(file));
        else
            progress.setPosition(size_t(file), positions[file]);
    }
    // QCOMPARE allows doubles a tiny relative error, which 40 / 120 may need. Around an expected 0
    // there is no such room, so a batch not yet begun must give exactly 0.
    QCOMPARE(progress.fraction(), fraction);
    // The time left, at the pace so far, once enough is done to tell.
    QCOMPARE(BatchProgress::MillisecondsLeft(0.25, 60'000), std::optional<qint64>(180'000));
    // A quarter done in 60 s leaves three quarters, 60 s * 0.75 / 0.25 = 180 s. An estimate needs
    // both enough time and enough progress: this call has the same quarter after 1 s only, the
    // next one the full 60 s with a thousandth done, and neither gives a number.
    QCOMPARE(BatchProgress::MillisecondsLeft(0.25, 1'000), std::nullopt);  // mostly start-up
    QCOMPARE(BatchProgress::MillisecondsLeft(0.001, 60'000), std::nullopt);
}

// Provides main(), which runs the slots. As the Q_OBJECT class is defined in a .cpp file, the code
// moc generates for it has to be included after it, or the program does not link.
QTEST_MAIN(TestFileConversion)
#include "test_file_conversion.moc"
