// The window's run with several encoders at once: rows start ahead of their turn, yet what
// the window shows, and what it makes, is what one encoder at a time shows and makes.
#include "WindowFixtures.h"
#include "window/controls/TextProgressBar.h"

#include <QDir>

#include <QProcess>
#include <QTest>
#include <cerrno>
#include <functional>

namespace {
// What a run showed: the bar's value and text each time they were seen changed, and the
// messages, with the window's folder shown as "R".
struct Shown {
    QStringList bar;
    QStringList messages;
    int mostRunning = 0;
};

struct Batch {
    QStringList rows;      // relative to the window's folder
    QStringList failing;   // result names whose encoder fails
    QString outputFolder;  // relative; empty: beside the sources
};

// `setUp`, when given, scripts the launcher further.
Shown RunScripted(const Batch& batch, int encoders,
                  const std::function<void(ScriptedProcessLauncher&)>& setUp = {}) {
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    window.useEncoders(encoders);
    ScriptedProcessLauncher& launcher = window.services.scriptedProcesses;
    launcher.script.waitsBeforeEnd = 3;
    launcher.script.writesResult = true;
    launcher.exitCodeFor = [&](const LaunchRequest& request) {
        return batch.failing.contains(QString::fromUtf8(request.result.finalName)) ? 1 : 0;
    };
    if (setUp) setUp(launcher);
    const QString root = window.folder.path();
    Shown shown;
    TextProgressBar& bar = *window.form->ProgressBar1;
    auto look = [&] {
        const QString state = QString::number(bar.value()) + " " + bar.text();
        if (shown.bar.isEmpty() || shown.bar.last() != state) shown.bar.append(state);
    };
    launcher.onWait = [&](int) { look(); };
    QObject::connect(&bar, &QProgressBar::valueChanged, look);
    window.services.dialogs.onMessage = [&](const MessageRequest&) { look(); };

    QStringList paths;
    for (const QString& row : batch.rows) paths.append(window.folder.makeFile(row));
    if (batch.outputFolder.isEmpty())
        window.saveBesideSources();
    else
        window.saveTo(window.folder.makeFolder(batch.outputFolder));
    window.add(paths);
    window.start();
    for (const QString& message : window.messages())
        shown.messages.append(QString(message).replace(root, "R"));
    shown.bar.replaceInStrings(root, "R");
    shown.mostRunning = launcher.mostRunning;
    return shown;
}
}  // namespace

Q_DECLARE_METATYPE(Batch)

class TestSeveralEncoders : public QObject {
    Q_OBJECT
private slots:
    void theWindowShowsWhatOneEncoderShows_data();
    void theWindowShowsWhatOneEncoderShows();
    void resultsAreThoseOfOneEncoder();
    void aStartTheSystemRefusesWaitsForAnotherToEnd_data();
    void aStartTheSystemRefusesWaitsForAnotherToEnd();
    void aResultWhoseNameLeadsToAnotherIsSkipped();
    void rowsAheadStartLongestFirst();
};

void TestSeveralEncoders::theWindowShowsWhatOneEncoderShows_data() {
    QTest::addColumn<Batch>("batch");
    QTest::addColumn<QStringList>("messages");
    const QStringList six{"in/a.wmv", "in/b.wmv", "in/c.wmv", "in/d.wmv", "in/e.wmv", "in/f.wmv"};
    QTest::newRow("all converted") << Batch{six, {}, "out"} << QStringList{"Done."};
    QTest::newRow("failures first, in the middle and last")
        << Batch{six, {"a.avi", "c.avi", "d.avi", "f.avi"}, "out"}
        << QStringList{"Failed to convert R/in/a.wmv.", "Failed to convert R/in/c.wmv.",
                       "Failed to convert R/in/d.wmv.", "Failed to convert R/in/f.wmv.", "Done."};
    QTest::newRow("two rows with one result")
        << Batch{{"x/clip.wmv", "in/a.wmv", "y/clip.wmv", "in/b.wmv"}, {}, "out"}
        << QStringList{
               "Skipped R/y/clip.wmv: its result would replace the result of another "
               "row.",
               "Done."};
    QTest::newRow("a row that would replace a source")
        << Batch{{"v/a.wmv", "v/clip.avi", "v/b.wmv", "v/clip.wmv", "v/c.wmv"}, {"b.avi"}, ""}
        << QStringList{"Skipped R/v/clip.avi: its result would replace the original.",
                       "Failed to convert R/v/b.wmv.",
                       "Skipped R/v/clip.wmv: its result would replace the source of row 2.",
                       "Done."};
}

void TestSeveralEncoders::theWindowShowsWhatOneEncoderShows() {
    QFETCH(Batch, batch);
    QFETCH(QStringList, messages);
    const Shown one = RunScripted(batch, 1);
    const Shown four = RunScripted(batch, 4);
    QCOMPARE(one.messages, messages);
    QCOMPARE(four.messages, one.messages);
    QCOMPARE(four.bar, one.bar);
    QVERIFY(one.bar.size() > batch.rows.size());  // every row's value and text were seen
    QCOMPARE(one.mostRunning, 1);
    QVERIFY2(four.mostRunning > 1 && four.mostRunning <= 4,
             qPrintable(QString::number(four.mostRunning)));
}

void TestSeveralEncoders::resultsAreThoseOfOneEncoder() {
    // The real encoder: broken sources among good ones are reported in list order, and the
    // results are those one encoder at a time makes, byte for byte.
    QMap<int, QMap<QString, QByteArray>> results;
    for (const int encoders : {1, 4}) {
        RunWindow window;
        window.useEncoders(encoders);
        QStringList rows;
        for (const QString name : {"a", "b", "c", "d", "e", "f"}) {
            const QString path = window.folder.path("in/" + name + ".wmv");
            if (name == "b" || name == "e")
                window.folder.makeFile("in/" + name + ".wmv", QByteArray(40000, 'x'));
            else
                MakeWmv(path, name == "a" ? 4 : 1);  // the first takes longest
            rows.append(path);
        }
        const QString out = window.folder.makeFolder("out");
        window.saveTo(out);
        window.add(rows);
        window.start();
        QCOMPARE(window.messages(), QStringList({"Failed to convert " + rows[1] + ".",
                                                 "Failed to convert " + rows[4] + ".", "Done."}));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"a.avi", "c.avi", "d.avi", "f.avi"}));
        for (const QString& name : QDir(out).entryList(QDir::Files))
            results[encoders][name] = Sha256(out + "/" + name);
    }
    QCOMPARE(results[4], results[1]);
}

using LauncherSetUp = std::function<void(ScriptedProcessLauncher&)>;
Q_DECLARE_METATYPE(LauncherSetUp)

void TestSeveralEncoders::aStartTheSystemRefusesWaitsForAnotherToEnd_data() {
    // The system has room for two encoders, whatever the window asks for: a start refused
    // for want of processes or descriptors waits for another to end and is tried again.
    QTest::addColumn<LauncherSetUp>("setUp");
    QTest::addColumn<bool>("allConvert");
    auto refusedBeyondTwo = [](int error) {
        return [error](ScriptedProcessLauncher& launcher) {
            launcher.startErrorFor = [&launcher, error](const LaunchRequest&) {
                return launcher.running >= 2 ? error : 0;
            };
        };
    };
    QTest::newRow("no process to spare") << LauncherSetUp(refusedBeyondTwo(EAGAIN)) << true;
    QTest::newRow("no open file to spare") << LauncherSetUp(refusedBeyondTwo(EMFILE)) << true;
    QTest::newRow("the runner had no process for its encoder")
        << LauncherSetUp([](ScriptedProcessLauncher& launcher) {
               launcher.exitCodeFor = [&launcher](const LaunchRequest&) {
                   return launcher.running >= 2 ? ProgramNotStartedForNow : 0;
               };
           })
        << true;
    QTest::newRow("none even alone: each file fails")
        << LauncherSetUp(
               [](ScriptedProcessLauncher& launcher) { launcher.script.startError = EAGAIN; })
        << false;
}

void TestSeveralEncoders::aStartTheSystemRefusesWaitsForAnotherToEnd() {
    QFETCH(LauncherSetUp, setUp);
    QFETCH(bool, allConvert);
    const QStringList rows{"in/a.wmv", "in/b.wmv", "in/c.wmv", "in/d.wmv", "in/e.wmv", "in/f.wmv"};
    const Shown shown = RunScripted(Batch{rows, {}, "out"}, 4, setUp);
    QStringList expected;
    if (!allConvert)
        for (const QString& row : rows) expected << "Failed to convert R/" + row + ".";
    QCOMPARE(shown.messages, expected << "Done.");
}

void TestSeveralEncoders::aResultWhoseNameLeadsToAnotherIsSkipped() {
    // The runner found that B.avi leads to b.avi, placed before (a disk that does not tell
    // letter case apart): the row is told so, as a row planned to share a result is.
    const QStringList rows{"in/a.wmv", "in/b.wmv", "up/B.wmv", "in/c.wmv"};
    const Shown shown =
        RunScripted(Batch{rows, {}, "out"}, 4, [](ScriptedProcessLauncher& launcher) {
            launcher.exitCodeFor = [](const LaunchRequest& request) {
                return request.result.finalName == "B.avi" ? ResultOfAnother : 0;
            };
        });
    QCOMPARE(shown.messages,
             QStringList({"Skipped R/up/B.wmv: its result would replace the result of another row.",
                          "Done."}));
}

void TestSeveralEncoders::rowsAheadStartLongestFirst() {
    // The row whose turn it is starts at its turn; of the rows ahead, the one with the most
    // work (1 s of 640x480 before 6 s of 160x120) goes first, and what does not tell last.
    RunWindow window(VELTRANO_PROGRAM_FOLDER, true);
    window.useEncoders(2);
    ScriptedProcessLauncher& launcher = window.services.scriptedProcesses;
    launcher.script = {3, 0, 0, true};
    MakeWmv(window.folder.path("in/a.wmv"), 2);
    MakeAviNamedAnyhow(window.folder.path("in/b.wmv"));
    MakeWmv(window.folder.path("in/c.wmv"), 6);
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-f", "lavfi", "-i",
                                                   "testsrc=duration=1:size=640x480:rate=25",
                                                   "-c:v", "wmv2", window.folder.path("in/d.wmv")}),
             0);
    window.saveTo(window.folder.makeFolder("out"));
    QStringList rows;
    for (const char* name : {"a", "b", "c", "d"})
        rows << window.folder.path(QString("in/%1.wmv").arg(name));
    window.add(rows);
    window.start();
    QStringList started;
    for (const ScriptedProcessLauncher::Started& each : launcher.started)
        started << QString::fromUtf8(each.request.result.finalName);
    QCOMPARE(started, QStringList({"a.avi", "d.avi", "c.avi", "b.avi"}));
    QCOMPARE(window.messages(), QStringList{"Done."});  // reported in list order, as ever
}

QTEST_MAIN(TestSeveralEncoders)
#include "test_several_encoders.moc"
