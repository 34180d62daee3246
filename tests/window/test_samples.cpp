// Sample files: scrambling, recording at the first start, and loading them.
#include "WindowFixtures.h"
#include "engine/base/RuntimeError.h"
#include "window/filelist/FileList.h"
#include "window/samples/SampleFiles.h"
#include "window/samples/Scramble.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {
// Checks how the window keeps and loads its sample files. Loading the window joins the sample
// paths with "|", scrambles the text and saves it as the Snapshot setting; a click on PushButton7
// unscrambles that setting and adds the paths it names to the file list. The first three tests
// call the scrambling directly, the others drive a window and read back its settings, rows,
// messages and opened folders. A window must be loaded before its button is clicked, since loading
// is what records the list.
const QStringList SampleNames{"Sample 1 - Colour bars.wmv", "Sample 2 - Test pattern.wmv",
                              "Sample 3 - Gradient.wmv"};

// The order of the names matters: callers compare the result with the recorded text and with the
// rows, both of which must come in this order.
QStringList SamplePaths(const QString& programFolder) {
    QStringList paths;
    for (const QString& name : SampleNames) paths << programFolder + "/Samples/" + name;
    return paths;
}
}  // namespace

// The class has no fields, and each window test builds its own TestWindow, so no slot relies on
// what another left behind.
class TestSamples : public QObject {
    Q_OBJECT
private slots:
    void scrambleKnownVector();
    void scrambleRoundTripsEveryByte();
    void scrambleLengthLimit();

    void firstStartRecordsTheSamples();
    void loadingAddsOnceAndAsksEveryTime();
    void letterCaseDoesNotBlockASample();
    void recordedListIsWhatLoads();
    void emptySamplesFolder();
    void tooLongListFailsEveryStart();
    void tamperedSnapshotAddsNothing();
};

void TestSamples::scrambleKnownVector() {
    // 'a' 97 + 'm' 109 = 206; 'b' 98 + 'a' 97 = 195; 200 + 'r' 114 = 314 - 255 = 59.
    const QByteArray plain("ab\xc8", 3);
    const QByteArray scrambled = ScrambleText(plain, "marigold");
    QCOMPARE(scrambled, QByteArray("\xce\xc3\x3b", 3));
    QCOMPARE(UnscrambleText(scrambled, "marigold"), plain);
    // The key starts over after its eighth letter: 'x' 120 + 'm' 109 = 229 twice.
    QCOMPARE(ScrambleText("xxxxxxxxx", "marigold").at(8), ScrambleText("x", "marigold").at(0));
}

void TestSamples::scrambleRoundTripsEveryByte() {
    QByteArray every;
    // Zero is left out because it could not be told from 255: under 'm' (109), 0 gives 109, and
    // 255 gives 364 - 255 = 109 too.
    for (int code = 1; code <= 255; ++code) every.append(char(code));
    for (int shift = 0; shift < 8; ++shift) {  // every byte under every key letter
        // Rotating the text pairs the bytes with other key letters: at shift 1 the text starts
        // with byte 2 and ends with byte 1.
        const QByteArray text = every.mid(shift) + every.left(shift);
        const QByteArray scrambled = ScrambleText(text, SampleFiles::Key);
        QVERIFY(!scrambled.contains('\0'));
        QCOMPARE(UnscrambleText(scrambled, SampleFiles::Key), text);
    }
    // Letters from several scripts must survive the way to stored text and back, and so must the
    // "|" that separates paths in a list.
    const QString path = "/opt/Véltrano €/Samples/日本 clip.wmv|/b";
    QCOMPARE(SampleFiles::PlainForm(SampleFiles::StoredForm(path)), path);
}

void TestSamples::scrambleLengthLimit() {
    const QByteArray longest(32766, 'a');
    QCOMPARE(UnscrambleText(ScrambleText(longest, "marigold"), "marigold"), longest);
    // Both directions keep the same limit: 32,766 bytes pass, one more throws. QFAIL is reached
    // only if the call returns normally.
    for (auto scramble : {&ScrambleText, &UnscrambleText}) {
        try {
            scramble(QByteArray(32767, 'a'), "marigold");
            QFAIL("32,767 bytes must overflow");
        } catch (const RuntimeError& error) {
            QCOMPARE(error.number(), 6);
            QCOMPARE(error.description(), QString("Overflow"));
        }
    }
}

void TestSamples::firstStartRecordsTheSamples() {
    TestWindow window;
    window.load();
    const QString stored = window.settings->get("Snapshot", "");
    QVERIFY(!stored.isEmpty());
    QCOMPARE(SampleFiles::PlainForm(stored), SamplePaths(VELTRANO_PROGRAM_FOLDER).join("|"));
    // Recorded once: a later start leaves it alone.
    window.settings->save("Snapshot", SampleFiles::StoredForm("/elsewhere/x.wmv"));
    // Loading again stands for a later start. The path saved just before is not in the program's
    // folder, so recording anew would replace it and show up here.
    window.load();
    QCOMPARE(SampleFiles::PlainForm(window.settings->get("Snapshot", "")),
             QString("/elsewhere/x.wmv"));
}

void TestSamples::loadingAddsOnceAndAsksEveryTime() {
    TestWindow window;
    window.load();
    FakeDialogs& dialogs = window.services.dialogs;
    // One answer for each click: No must leave the folder closed, Yes must open it.
    dialogs.nextAnswers = {MessageAnswer::No, MessageAnswer::Yes};
    window.form->PushButton7->click();
    QCOMPARE(Rows(window.form->fileList()), SamplePaths(VELTRANO_PROGRAM_FOLDER));
    QVERIFY(window.services.shell.folders.isEmpty());
    // The paths are in the list by now, so this click adds no row, yet it still asks.
    window.form->PushButton7->click();
    QCOMPARE(window.form->fileList().RowCount(), 3);
    QCOMPARE(dialogs.messages.size(), 2);
    for (const MessageRequest& question : dialogs.messages) {
        QCOMPARE(question.text, SampleFiles::OpenFolderQuestion);
        QCOMPARE(question.buttons, MessageButtons::YesNo);
        QCOMPARE(question.defaultAnswer, MessageAnswer::Yes);
        QCOMPARE(question.icon, MessageIcon::None);
        QCOMPARE(question.title, QString("Veltrano"));
    }
    QCOMPARE(window.services.shell.folders,
             QStringList{QString(VELTRANO_PROGRAM_FOLDER) + "/Samples/"});
}

void TestSamples::letterCaseDoesNotBlockASample() {
    TestWindow window;
    window.load();
    const QStringList samples = SamplePaths(VELTRANO_PROGRAM_FOLDER);
    window.form->fileList().AppendRow(samples.at(1).toUpper());
    window.form->fileList().AppendRow(samples.at(2));
    window.form->PushButton7->click();
    // The upper-case row does not count as the second sample, so that one is added after the
    // first; the third matches its row exactly and is not added twice.
    QCOMPARE(Rows(window.form->fileList()),
             QStringList({samples.at(1).toUpper(), samples.at(2), samples.at(0), samples.at(1)}));
}

void TestSamples::recordedListIsWhatLoads() {
    TestFolder folder;
    QStringList installed{"veltrano.png"};
    for (const QString& name : SampleNames) installed << "Samples/" + name;
    const QString programFolder = MakeProgramFolder(folder, installed);
    TestWindow window(programFolder);
    window.load();
    // After the first start one sample goes and a new file comes.
    QFile::remove(programFolder + "/Samples/" + SampleNames.at(1));
    folder.makeFile("program/Samples/Added later.wmv");
    window.form->PushButton7->click();
    const QStringList samples = SamplePaths(programFolder);
    // The removed sample is passed over without a message, and the new file stays out because the
    // list was recorded before it came.
    QCOMPARE(Rows(window.form->fileList()), QStringList({samples.at(0), samples.at(2)}));
    QCOMPARE(window.services.dialogs.messages.size(), 1);  // the question only
}

void TestSamples::emptySamplesFolder() {
    TestFolder folder;
    const QString programFolder = MakeProgramFolder(folder, {});
    TestWindow window(programFolder);
    window.load();
    // The default "absent" tells the cases apart: it would come back if nothing had been saved, so
    // an empty answer means an empty value was stored.
    QVERIFY(window.settings->get("Snapshot", "absent").isEmpty());  // stored, empty
    QVERIFY(window.services.dialogs.errorReports().isEmpty());
    window.services.dialogs.nextAnswers = {MessageAnswer::Yes};
    window.form->PushButton7->click();
    QCOMPARE(window.form->fileList().RowCount(), 0);
    QCOMPARE(window.services.shell.folders, QStringList{programFolder + "/Samples/"});
    // Recorded again at the next start, now that there is a file.
    folder.makeFile("program/Samples/first.wmv");
    window.load();
    QCOMPARE(SampleFiles::PlainForm(window.settings->get("Snapshot", "")),
             programFolder + "/Samples/first.wmv");
}

void TestSamples::tooLongListFailsEveryStart() {
    TestFolder folder;
    const QString programFolder = MakeProgramFolder(folder, {});
    // Each path has at least 177 characters: 168 for the name and 9 for "/Samples/". 200 of them
    // make 35,400 even without the folder and the separators, which is past the limit of 32,766.
    for (int i = 0; i < 200; ++i)
        folder.makeFile(
            QString("program/Samples/%1 %2.wmv").arg(i, 3, 10, QChar('0')).arg(QString(160, 'x')));
    for (int start = 0; start < 2; ++start) {
        TestWindow window(programFolder);
        window.load();
        const QStringList reports = window.services.dialogs.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().startsWith("Overflow\r\n"));
        QVERIFY(reports.first().contains("Form1.Form_Load at line 110"));
        // The failed recording saves nothing, not even a shortened list, so the click below finds
        // no paths to add.
        QCOMPARE(window.settings->get("Snapshot", "absent"), QString("absent"));
        window.form->PushButton7->click();
        QCOMPARE(window.form->fileList().RowCount(), 0);
    }
}

void TestSamples::tamperedSnapshotAddsNothing() {
    TestWindow window;
    window.load();
    const QString stored = window.settings->get("Snapshot", "");
    // The three paths are of similar length, so half of the text holds the first one whole and
    // only part of the second. That remainder, with two stray characters after it, names no
    // existing file and is dropped without an error report.
    window.settings->save("Snapshot", stored.left(stored.size() / 2) + "\u00ff\u00fe");
    window.form->PushButton7->click();
    QCOMPARE(window.form->fileList().RowCount(), 1);  // the first sample survives the cut
    QCOMPARE(window.services.dialogs.messages.size(), 1);
    QVERIFY(window.services.dialogs.errorReports().isEmpty());
}

QTEST_MAIN(TestSamples)
#include "test_samples.moc"
