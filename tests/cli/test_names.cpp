// Results named by a template (--name, and the window's OutputName): each field from its
// source, a bad template refused before anything starts, a name too long for a disk
// shortened at a character; and a result already there, replaced, kept or joined by a
// numbered one (--if-exists).
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cmath>

namespace {
// A real clip at `path`, dated 4 July 2019.
void MakeDatedClip(const QString& path) {
    // The clip is written first, since writing it afterwards would replace the date set below.
    MakeWmv(path, 1);
    QFile file(path);
    // A failed check here leaves only this helper: the test is marked as failed, but its caller
    // goes on.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The string names no time zone, so Qt reads it as local time, and 4 July is the day the
    // {date} row expects.
    QVERIFY(file.setFileTime(QDateTime::fromString("2019-07-04T10:00:00", Qt::ISODate),
                             QFileDevice::FileModificationTime));
}
}  // namespace

// Runs the real program on small clips and judges it by exit code, messages on stderr and the
// exact entries of the output folder. Qt Test calls each _data function first, then its test once
// for every row, with a fresh TestFolder each time.
class TestNames : public QObject {
    Q_OBJECT
private slots:
    void aTemplateNamesTheResult_data();
    void aTemplateNamesTheResult();
    void aBadTemplateIsRefusedBeforeAnythingStarts_data();
    void aBadTemplateIsRefusedBeforeAnythingStarts();
    void aNameTooLongForTheDiskIsShortenedAtACharacter();
    void aResultThereIsReplacedKeptOrNumbered_data();
    void aResultThereIsReplacedKeptOrNumbered();
    void twoBatchesAtOnceNeverTakeOneNumber();
};

void TestNames::aTemplateNamesTheResult_data() {
    QTest::addColumn<QString>("source");  // in in/2019/
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("result");
    // Only the last extension goes: clip.x.wmv becomes clip.x and then clip.x.avi.
    QTest::newRow("the default: the last extension replaced")
        << "clip.x.wmv" << QStringList{} << "clip.x.avi";
    QTest::newRow("{name}, as the default")
        << "clip.x.wmv" << QStringList{"--name", "{name}"} << "clip.x.avi";
    QTest::newRow("{date} {name}")
        << "clip.wmv" << QStringList{"--name", "{date} {name}"} << "2019-07-04 clip.avi";
    // The field takes the folder that directly holds the source: in/2019/clip.wmv gives 2019, not
    // in.
    QTest::newRow("{folder}") << "clip.wmv" << QStringList{"--name", "{folder}-{name}"}
                              << "2019-clip.avi";
    QTest::newRow("{profile} and {quality}")
        << "clip.wmv" << QStringList{"--profile", "players", "--quality",
                                     "high",      "--name",  "{name} ({profile}, {quality})"}
        << "clip (players, high).avi";
    // The quote in the source's name and those in the template both stay as they are, and "it's"
    // is filled in at both places.
    QTest::newRow("text only, quotes and a field twice")
        << "it's.wmv" << QStringList{"--name", "\"{name}\" & {name}"} << "\"it's\" & it's.avi";
}

void TestNames::aTemplateNamesTheResult() {
    QFETCH(QString, source);
    QFETCH(QStringList, options);
    QFETCH(QString, result);
    TestFolder folder;
    const QString path = folder.path("in/2019/" + source);
    MakeDatedClip(path);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli(QStringList{"-q", "-o", out} + options + QStringList{path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Comparing the whole folder also shows that nothing else, such as a working file, stays
    // beside the result.
    QCOMPARE(EntriesBelow(out), QStringList{result});
    QVERIFY(IsCompleteAviFile(out + "/" + result));
}

// Each row pairs a template with the part of the message that must say what is wrong with it.
void TestNames::aBadTemplateIsRefusedBeforeAnythingStarts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << ""
                           << "it is empty";
    QTest::newRow("a folder") << "{date}/{name}"
                              << "it holds \"/\"";
    QTest::newRow("a line break") << "{name}\nx"
                                  << "it holds a control character";
    // U+202E turns the text after it from right to left. Unicode counts it as a format character,
    // but it is refused with the same words as a line break.
    QTest::newRow("a direction mark") << QString("{name}\u202E") << "it holds a control character";
    QTest::newRow("a field we do not know") << "{name} {size}"
                                            << "it names {size}";
    QTest::newRow("an open brace") << "{name"
                                   << "a \"{\" is not closed";
}

void TestNames::aBadTemplateIsRefusedBeforeAnythingStarts() {
    QFETCH(QString, name);
    QFETCH(QString, why);
    TestFolder folder;
    const QString path = folder.path("in/clip.wmv");
    // The source is a real clip, so the empty output folder checked at the end comes from the
    // refusal and not from a file that could not be converted.
    MakeWmv(path, 1);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-o", out, "--name", name, path});
    // A bad command line ends with 2, unlike the 1 of a batch in which a file failed.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("veltrano-convert: bad --name '") && run.err.contains(why),
             qPrintable(run.err));
    QCOMPARE(EntriesBelow(out), QStringList());
}

void TestNames::aNameTooLongForTheDiskIsShortenedAtACharacter() {
    TestFolder folder;
    // 120 two-byte letters: a name of 244 bytes, twice over 255.
    const QString stem = QString(120, QChar(0xE9));
    const QString path = folder.path("in/" + stem + ".wmv");
    MakeWmv(path, 1);
    const QString out = folder.makeFolder("out");
    // The full name would take 240 + 1 + 240 bytes and 4 for ".avi", 485 in all. Cut to 255, it
    // has 251 bytes before the extension: the first stem, the space and five more letters.
    const CliResult run = RunCli({"-q", "-o", out, "--name", "{name} {name}", path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QStringList made = EntriesBelow(out);
    QCOMPARE(made.size(), 1);
    const QString name = made.first();
    QVERIFY(name.endsWith(".avi"));
    QVERIFY(QFile::encodeName(name).size() <= 255);
    QVERIFY(QFile::encodeName(name).size() >= 254);  // as long as whole letters allow
    // Without its ".avi" the name must be a plain beginning of the full one. A cut in the middle
    // of a two-byte letter would leave a broken character and fail here.
    QVERIFY((stem + " " + stem).startsWith(name.chopped(4)));
    QVERIFY(IsCompleteAviFile(out + "/" + name));
}

void TestNames::aResultThereIsReplacedKeptOrNumbered_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<bool>("keptAsItWas");  // clip.avi
    QTest::newRow("replaced (the default)") << QStringList{} << QStringList{"clip.avi"} << false;
    QTest::newRow("--if-exists replace")
        << QStringList{"--if-exists", "replace"} << QStringList{"clip.avi"} << false;
    QTest::newRow("--if-exists skip, as --skip-existing")
        << QStringList{"--if-exists", "skip"} << QStringList{"clip.avi"} << true;
    // clip.avi is taken, so the two sources get 2 and 3. The list is compared in order, and a
    // space sorts before a dot.
    QTest::newRow("--if-exists number")
        << QStringList{"--if-exists", "number"}
        << QStringList{"clip (2).avi", "clip (3).avi", "clip.avi"} << true;
}

void TestNames::aResultThereIsReplacedKeptOrNumbered() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, results);
    QFETCH(bool, keptAsItWas);
    TestFolder folder;
    // Two sources of one result name, and a result there from before.
    const QString first = folder.path("a/clip.wmv"), second = folder.path("b/clip.wmv");
    // The two clips differ in length, so that the numbered results can be told apart by duration
    // below.
    MakeWmv(first, 1);
    MakeWmv(second, 2);
    const QString out = folder.makeFolder("out");
    QVERIFY(QFile::copy(Sample(1), out + "/clip.wmv"));
    // The earlier result is made by the program itself, so it is a complete AVI, which is what
    // skip has to recognise.
    const CliResult before = RunCli({"-q", "-o", out, out + "/clip.wmv"});
    QVERIFY2(before.exitCode == 0, qPrintable(before.err));
    // The source must go, or it would be listed among the results.
    QFile::remove(out + "/clip.wmv");
    const QByteArray earlier = Sha256(out + "/clip.avi");
    const bool numbered = options.contains("number");
    // Only the numbered row converts both sources. In the others the earlier clip.avi alone
    // decides what happens to the one source.
    const CliResult run = RunCli(QStringList{"-o", out} + options +
                                 (numbered ? QStringList{first, second} : QStringList{first}));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(EntriesBelow(out), results);
    // This checks both ways: a kept file must have the same hash, and a replaced one must have a
    // different hash.
    QCOMPARE(Sha256(out + "/clip.avi") == earlier, keptAsItWas);
    for (const QString& result : results) QVERIFY(IsCompleteAviFile(out + "/" + result));
    if (numbered) {
        // Each is told under the name it took, each converted from its own source.
        QVERIFY2(run.err.contains("-> " + out + "/clip (2).avi"), qPrintable(run.err));
        QVERIFY2(run.err.contains("-> " + out + "/clip (3).avi"), qPrintable(run.err));
        // The absolute difference leaves open which source took which number.
        QVERIFY(std::abs(ProbeDuration(out + "/clip (2).avi") -
                         ProbeDuration(out + "/clip (3).avi")) > 0.5);
    }
}

// Two processes race for the same names in one folder, so a number must be claimed in a way that
// holds between processes, not just within one batch.
void TestNames::twoBatchesAtOnceNeverTakeOneNumber() {
    TestFolder folder;
    QStringList sources = MakeClips(folder.path("in"), 8);
    const QString out = folder.makeFolder("out");
    QProcess first, second;
    // Both are started before either is waited for, so that they overlap, each with up to four
    // files at a time.
    for (QProcess* batch : {&first, &second})
        batch->start(Cli,
                     QStringList{"-q", "-j", "4", "--if-exists", "number", "-o", out} + sources);
    for (QProcess* batch : {&first, &second}) {
        QVERIFY(batch->waitForFinished(120'000));
        QCOMPARE(batch->exitCode(), 0);
    }
    const QStringList made = EntriesBelow(out);
    // Eight sources in two batches make 16 results. Had both taken one number, a result would have
    // replaced another and fewer would be left.
    QCOMPARE(made.size(), 16);
    for (const QString& result : made)
        QVERIFY2(IsCompleteAviFile(out + "/" + result), qPrintable(result));
    // With 16 entries in all, finding both names for each of the eight sources also rules out a
    // skipped number such as " (3)".
    for (const QString& source : sources) {
        const QString name = QFileInfo(source).completeBaseName();
        QVERIFY2(made.contains(name + ".avi") && made.contains(name + " (2).avi"),
                 qPrintable(name));
    }
}

QTEST_MAIN(TestNames)
#include "test_names.moc"
