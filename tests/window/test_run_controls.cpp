// What the user can do while a run goes on: stop it with Escape, pause and resume it from the
// progress bar's menu, send the rows not started elsewhere; and what Start does to results
// that are there already.
#include "WindowFixtures.h"
#include "window/controls/TextProgressBar.h"
#include "window/convert/ConversionRun.h"
#include "window/convert/RunControls.h"
#include "window/filelist/FileListView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMultiMap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString StopQuestion =
    "Stop converting? The files being converted now are stopped and left unconverted; the "
    "finished results are kept.";

// The window shown and active, so that its keys reach it.
struct ActiveRunWindow : RunWindow {
    explicit ActiveRunWindow(bool scripted) : RunWindow(VELTRANO_PROGRAM_FOLDER, scripted) {
        form->show();
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get())) qFatal("the window is not active");
    }
    // The bar's menu entry named `text`, as it is now; null when the bar shows no menu.
    QAction* menuEntry(const QString& text) {
        QMenu* menu = form->runControls().menuNow();
        if (!menu) return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }
};

// The window over the scripted runner: `encoders` at once, each ending after `waits` waits
// with a complete result.
struct ScriptedRunWindow : ActiveRunWindow {
    ScriptedRunWindow(int encoders, int waits) : ActiveRunWindow(true) {
        useEncoders(encoders);
        settings->save(SettingKey::KeepDates, "0");  // the scripted runner keeps none
        encoder.script = {waits, 0, 0, true};
    }
    ScriptedProcessLauncher& encoder = services.scriptedProcesses;
};

// Escape, pressed once `count` encoders have started; `pressed` tells that it was.
void PressEscapeOnceStarted(ActiveRunWindow& window, qsizetype count, bool& pressed) {
    ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
    encoder.onWait = [&window, &encoder, count, &pressed](int) {
        if (!pressed && encoder.started.size() == count) {
            pressed = true;
            QTest::keyClick(window.form.get(), Qt::Key_Escape);
        }
    };
}

// Rows in/NAME.wmv, one for each name, added to the list with their results going to
// out/, which is returned.
QString AddRowsSavedToOut(ActiveRunWindow& window, const QStringList& names) {
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    QStringList rows;
    for (const QString& name : names) rows << window.folder.makeFile("in/" + name + ".wmv");
    window.add(rows);
    return out;
}

// The processes this test started, directly or not, with their state letter ("R", "S",
// "T", ...): its runners under "runner", the encoders they run under "encoder".
QMultiMap<QString, QString> DescendantStates() {
    QMap<int, int> parentOf;
    QMap<int, QString> nameOf, stateOf;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || rest.size() < 2) continue;
        nameOf[pid] = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        stateOf[pid] = QString::fromUtf8(rest[0]);
        parentOf[pid] = rest[1].toInt();
    }
    QMultiMap<QString, QString> found;
    for (auto process = parentOf.cbegin(); process != parentOf.cend(); ++process) {
        int ancestor = process.value();
        while (ancestor > 1 && ancestor != getpid()) ancestor = parentOf.value(ancestor, 0);
        if (ancestor == getpid())
            found.insert(nameOf[process.key()] == "veltrano-run"     ? "runner"
                         : nameOf[process.key()] == "veltrano-probe" ? "probe"
                                                                     : "encoder",
                         stateOf[process.key()]);
    }
    return found;
}

// A clip that takes the encoder a few seconds.
void MakeLongWmv(const QString& path, int seconds) {
    QDir().mkpath(QFileInfo(path).path());
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE,
                               {"-v", "error", "-f", "lavfi", "-i",
                                QString("testsrc2=duration=%1:size=640x480:rate=25").arg(seconds),
                                "-c:v", "wmv2", "-q:v", "2", path}),
             0);
}

ino_t InodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
}  // namespace

class TestRunControls : public QObject {
    Q_OBJECT
private slots:
    void escapeAsksToStop_data();
    void escapeAsksToStop();
    void escapeDuringAScanAsksNothing();
    void aStoppedRunTellsWhatBecameOfEveryRowThatRan();
    void pauseSuspendsTheEncodersAndResumeGoesOn();
    void closingThePausedWindowResumesItsEncoders();
    void skipFileStopsOneEncoderAndTheRunGoesOn();
    void finishCurrentFilesLetsTheRowsUnderWayEnd_data();
    void finishCurrentFilesLetsTheRowsUnderWayEnd();
    void aRowInPiecesIsOneRow_data();
    void aRowInPiecesIsOneRow();
    void rowsNotStartedGoWhereTheOptionsNowSay_data();
    void rowsNotStartedGoWhereTheOptionsNowSay();
    void resultsThereAreReplacedUnlessSkipExisting_data();
    void resultsThereAreReplacedUnlessSkipExisting();
    void theKeyboardOpensTheBatchMenuFromAnyControl();
    void tabReachesTheSelectedSaveOption();
    void skipFileNeverOpensOverTheMenu();
};

void TestRunControls::escapeAsksToStop_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("Yes: stops") << true;
    QTest::newRow("No: goes on") << false;
}

void TestRunControls::escapeAsksToStop() {
    QFETCH(bool, stop);
    ScriptedRunWindow window(2, 4);
    ScriptedProcessLauncher& encoder = window.encoder;
    window.services.dialogs.nextAnswers = {stop ? MessageAnswer::Yes : MessageAnswer::No};
    bool asked = false;
    // The first row is done and the next two convert: Escape is pressed.
    PressEscapeOnceStarted(window, 3, asked);
    // Once asked, the user goes to another window: the desktop is told of the end.
    QWidget elsewhere;
    encoder.onWait = [&, escape = encoder.onWait](int waits) {
        escape(waits);
        if (asked && !elsewhere.isVisible()) {
            elsewhere.show();
            elsewhere.activateWindow();
            QVERIFY(QTest::qWaitFor([&] { return elsewhere.isActiveWindow(); }, 5000));
        }
    };
    const QString out = AddRowsSavedToOut(window, {"a", "b", "c", "d", "e", "f"});
    window.start();
    QVERIFY(asked);
    QCOMPARE(window.messages(), QStringList({StopQuestion, "Done."}));
    QCOMPARE(window.services.dialogs.messages.first().defaultAnswer, MessageAnswer::Yes);
    const QStringList results = QDir(out).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(results, stop ? QStringList{"a.avi"}
                           : QStringList({"a.avi", "b.avi", "c.avi", "d.avi", "e.avi", "f.avi"}));
    QCOMPARE(encoder.started.size(), stop ? 3 : 6);  // nothing more starts once stopped
    QCOMPARE(encoder.running, 0);
    QCOMPARE(window.form->ProgressBar1->value(), 0);
    QCOMPARE(window.form->ProgressBar1->text(), "Progress Bar");
    QFile log(window.folder.path("state/veltrano/failures.log"));
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : "";
    QVERIFY2(!logged.contains("/in/"), qPrintable(logged));  // a stop is no failure
    // The desktop hears of the end as it was: a stop is no plain end.
    QCOMPARE(window.services.shell.notifications,
             QStringList{stop ? "Stopped: 1 converted, 0 failed" : "6 converted, 0 failed"});

    // Escape with no run going on asks nothing.
    window.services.dialogs.messages.clear();
    QTest::keyClick(window.form.get(), Qt::Key_Escape);
    QCOMPARE(window.messages(), QStringList());
}

void TestRunControls::escapeDuringAScanAsksNothing() {
    // "Add All WMV File(s) In Folder" during a run: Escape, pressed while the folder tree is
    // scanned, is the scan's (which it does nothing to), not the run's.
    ScriptedRunWindow window(1, 4);
    ScriptedProcessLauncher& encoder = window.encoder;
    const QString tree = window.folder.makeFolder("tree");
    for (int i = 0; i < 300; ++i) window.folder.makeFolder(QString("tree/%1/sub").arg(i));
    window.folder.makeFile("tree/7/sub/found.wmv");
    window.saveTo(window.folder.makeFolder("out"));
    window.add({window.folder.makeFile("in/a.wmv"), window.folder.makeFile("in/b.wmv")});
    window.services.dialogs.nextInputs = {"wmv"};
    window.services.dialogs.nextFolders = {tree};
    int escapes = 0;
    bool scanned = false;
    encoder.onWait = [&](int) {
        if (scanned) return;
        scanned = true;
        // Escape is pressed as soon as the scan lets events through, many times over.
        QTimer escape;
        QObject::connect(&escape, &QTimer::timeout, [&] {
            ++escapes;
            QTest::keyClick(window.form.get(), Qt::Key_Escape);
        });
        escape.start(0);
        window.form->PushButton3->click();
    };
    window.start();
    QVERIFY(scanned);
    QVERIFY(escapes > 0);
    QCOMPARE(window.messages(), QStringList{"Done."});
    QVERIFY(Rows(window.form->fileList()).contains(tree + "/7/sub/found.wmv"));
}

void TestRunControls::aStoppedRunTellsWhatBecameOfEveryRowThatRan() {
    // Two encoders: b converts ahead of a's turn and c starts; then Escape, Yes.
    ScriptedRunWindow window(2, 30);
    ScriptedProcessLauncher& encoder = window.encoder;
    encoder.waitsFor = [&](const LaunchRequest&) { return encoder.started.size() == 2 ? 1 : 30; };
    window.services.dialogs.nextAnswers = {MessageAnswer::Yes};
    bool asked = false;
    PressEscapeOnceStarted(window, 3, asked);
    const QString out = AddRowsSavedToOut(window, {"a", "b", "c", "d"});
    window.start();
    QVERIFY(asked);
    QCOMPARE(window.messages(), QStringList({StopQuestion, "Done."}));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"b.avi"});
    QStringList descriptions;
    const QAbstractItemModel& model = *window.form->fileList().view().model();
    for (int row = 0; row < model.rowCount(); ++row)
        descriptions << model.index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    QCOMPARE(descriptions, QStringList({"skipped", "converted", "skipped", ""}));
}

void TestRunControls::pauseSuspendsTheEncodersAndResumeGoesOn() {
    // The real encoders, two at a time, over three clips of some seconds' work.
    ActiveRunWindow window(false);
    window.useEncoders(2);
    QVERIFY(!window.menuEntry("Pause"));  // no menu while no run goes on
    QStringList rows;
    for (int i = 1; i <= 3; ++i) rows << window.folder.path(QString("in/%1.wmv").arg(i));
    MakeLongWmv(rows[0], 40);
    for (int i = 1; i < 3; ++i) QVERIFY(QFile::copy(rows[0], rows[i]));
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add(rows);

    QMultiMap<QString, QString> whilePaused;
    int runnersAtPause = -1, runnersAtResume = -1;
    TextProgressBar& bar = *window.form->ProgressBar1;
    QString textAtPause, textWhilePaused, heardWhilePaused;
    int valueAtPause = -1, valueWhilePaused = -2;
    bool resumeOffered = false, pauseOffered = true;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (runnersAtPause < 0 && DescendantStates().count("encoder") == 2) {
            window.menuEntry("Pause")->trigger();
            runnersAtPause = int(DescendantStates().count("runner"));
            QTimer::singleShot(200, window.form.get(), [&] {
                textAtPause = bar.text();
                valueAtPause = bar.value();
            });
            // Longer than a wait takes to say "Please wait.. N", were it counting.
            QTimer::singleShot(6500, window.form.get(), [&] {
                whilePaused = DescendantStates();
                textWhilePaused = bar.text();
                valueWhilePaused = bar.value();
                heardWhilePaused = bar.accessibleDescription();
                runnersAtResume = int(whilePaused.count("runner"));
                resumeOffered = window.menuEntry("Resume")->isEnabled();
                pauseOffered = window.menuEntry("Pause")->isEnabled();
                window.menuEntry("Resume")->trigger();
            });
        }
    });
    look.start(20);
    window.start();
    look.stop();
    QVERIFY(runnersAtPause >= 2);
    QVERIFY(resumeOffered);
    QVERIFY(!pauseOffered);
    // Every runner and encoder stood still, and no row started meanwhile.
    QCOMPARE(runnersAtResume, runnersAtPause);
    QCOMPARE(whilePaused.count("encoder"), 2);
    QCOMPARE(whilePaused.count("probe"), 1);  // the batch's probe, reading no source
    // A pause stands still: nothing is being waited for, and the bar says so to a reader.
    QCOMPARE(textWhilePaused, textAtPause);
    QCOMPARE(valueWhilePaused, valueAtPause);
    QVERIFY2(heardWhilePaused.endsWith(", paused"), qPrintable(heardWhilePaused));
    for (const QString& state : whilePaused.values("encoder") + whilePaused.values("runner"))
        QCOMPARE(state, "T");
    // Resumed, the run finished every row.
    QCOMPARE(window.messages(), QStringList{"Done."});
    for (const char* name : {"1.avi", "2.avi", "3.avi"})
        QVERIFY2(IsCompleteAviAtAnyDepth(out + "/" + name), name);
    QVERIFY(DescendantStates().isEmpty());
}

void TestRunControls::closingThePausedWindowResumesItsEncoders() {
    ActiveRunWindow window(true);
    ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
    encoder.script.waitsBeforeEnd = 6;
    int pausedBeforeClose = 0;
    encoder.onWait = [&](int) {
        if (window.unloads > 0 || encoder.started.isEmpty()) return;
        window.menuEntry("Pause")->trigger();
        pausedBeforeClose = encoder.paused;
        window.form->close();  // no question; the encoders go on alone
    };
    window.saveBesideSources();
    window.add({window.folder.makeFile("v/a.wmv")});
    window.start();
    QCOMPARE(window.unloads, 1);
    QCOMPARE(pausedBeforeClose, 1);
    QCOMPARE(encoder.paused, 0);
    QCOMPARE(window.messages().filter("Stop converting?"), QStringList());
}

void TestRunControls::skipFileStopsOneEncoderAndTheRunGoesOn() {
    // The real encoders, two at a time, over three clips of some seconds' work.
    ActiveRunWindow window(false);
    window.useEncoders(2);
    QStringList rows;
    for (const char* name : {"in/1.wmv", "in/2 & more.wmv", "in/3.wmv"})
        rows << window.folder.path(name);
    MakeLongWmv(rows[0], 40);
    for (int i = 1; i < 3; ++i) QVERIFY(QFile::copy(rows[0], rows[i]));
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add(rows);

    QStringList offered;
    bool skipped = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (skipped || DescendantStates().count("encoder") != 2) return;
        QAction* skipFile = window.menuEntry("Skip File");
        QVERIFY(skipFile && skipFile->menu());
        // Both rows' entries, once both count as being converted.
        const QList<QAction*> entries = skipFile->menu()->actions();
        if (entries.size() != 2) return;
        for (QAction* entry : entries) offered << entry->text();
        entries[1]->trigger();  // the second row's
        skipped = true;
    });
    look.start(20);
    window.start();
    look.stop();
    QVERIFY(skipped);
    // One entry a running file, by its name ("&" is no mnemonic).
    QCOMPARE(offered, QStringList({"1.wmv", "2 && more.wmv"}));
    // No box, no partial file, and the other rows converted.
    QCOMPARE(window.messages(), QStringList{"Done."});
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"1.avi", "3.avi"}));
    for (const char* name : {"1.avi", "3.avi"})
        QVERIFY2(IsCompleteAviAtAnyDepth(out + "/" + name), name);
    QStringList descriptions;
    const QAbstractItemModel& model = *window.form->fileList().view().model();
    for (int row = 0; row < model.rowCount(); ++row)
        descriptions << model.index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    QCOMPARE(descriptions, QStringList({"converted", "skipped", "converted"}));
    // Nor a failure-log line.
    QFile log(window.folder.path("state/veltrano/failures.log"));
    QVERIFY(!log.open(QIODevice::ReadOnly) || !log.readAll().contains("2 & more"));
    QVERIFY(DescendantStates().isEmpty());
}

void TestRunControls::finishCurrentFilesLetsTheRowsUnderWayEnd_data() {
    QTest::addColumn<bool>("pausedFirst");
    QTest::newRow("while they run") << false;
    QTest::newRow("while paused: they resume to finish") << true;
}

void TestRunControls::finishCurrentFilesLetsTheRowsUnderWayEnd() {
    QFETCH(bool, pausedFirst);
    // The real encoders, two at a time, over four clips of some seconds' work.
    ActiveRunWindow window(false);
    window.useEncoders(2);
    QStringList rows;
    for (int i = 1; i <= 4; ++i) rows << window.folder.path(QString("in/%1.wmv").arg(i));
    MakeLongWmv(rows[0], 30);
    for (int i = 1; i < 4; ++i) QVERIFY(QFile::copy(rows[0], rows[i]));
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add(rows);

    bool asked = false, offeredAgain = true;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (asked || DescendantStates().count("encoder") != 2) return;
        asked = true;
        if (pausedFirst) window.menuEntry("Pause")->trigger();
        window.menuEntry("Finish Current Files")->trigger();
        offeredAgain = window.menuEntry("Finish Current Files")->isEnabled();
    });
    look.start(20);
    window.start();
    look.stop();
    QVERIFY(asked);
    QVERIFY(!offeredAgain);  // asked once
    QCOMPARE(window.messages(), QStringList{"Done."});
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"1.avi", "2.avi"}));
    for (const char* name : {"1.avi", "2.avi"})
        QVERIFY2(IsCompleteAviAtAnyDepth(out + "/" + name), name);
    QStringList descriptions;
    const QAbstractItemModel& model = *window.form->fileList().view().model();
    for (int row = 0; row < model.rowCount(); ++row)
        descriptions << model.index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    QCOMPARE(descriptions, QStringList({"converted", "converted", "", ""}));
    QVERIFY(DescendantStates().isEmpty());
}

void TestRunControls::aRowInPiecesIsOneRow_data() {
    QTest::addColumn<bool>("skip");  // or pause, then resume
    QTest::newRow("paused and resumed") << false;
    QTest::newRow("skipped") << true;
}

void TestRunControls::aRowInPiecesIsOneRow() {
    // A lone long row on four encoders: converted in four pieces at once.
    QFETCH(bool, skip);
    ActiveRunWindow window(false);
    window.useEncoders(4);
    const QString row = window.folder.path("in/long.wmv");
    QDir().mkpath(window.folder.path("in"));
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-f", "lavfi", "-i",
                                                   "testsrc2=duration=100:size=1280x720:rate=25",
                                                   "-c:v", "wmv2", "-q:v", "2", row}),
             0);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({row});

    TextProgressBar& bar = *window.form->ProgressBar1;
    QStringList offered;
    QMultiMap<QString, QString> whilePaused;
    int valueAtPause = -1, valueWhilePaused = -2;
    bool acted = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (acted || DescendantStates().count("encoder") != 4 || bar.value() <= 0) return;
        acted = true;
        if (skip) {
            QAction* skipFile = window.menuEntry("Skip File");
            QVERIFY(skipFile && skipFile->menu());
            for (QAction* entry : skipFile->menu()->actions()) offered << entry->text();
            skipFile->menu()->actions().first()->trigger();
            return;
        }
        window.menuEntry("Pause")->trigger();
        valueAtPause = bar.value();
        QTimer::singleShot(1500, window.form.get(), [&] {
            whilePaused = DescendantStates();
            valueWhilePaused = bar.value();
            window.menuEntry("Resume")->trigger();
        });
    });
    look.start(20);
    window.start();
    look.stop();
    // Its pieces counted towards its progress: the bar moved while they were encoded.
    QVERIFY(acted);
    QCOMPARE(window.messages(), QStringList{"Done."});
    const QAbstractItemModel& model = *window.form->fileList().view().model();
    if (skip) {
        QCOMPARE(offered, QStringList{"long.wmv"});  // one row, however many encoders
        QCOMPARE(model.index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), "skipped");
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    } else {
        QCOMPARE(whilePaused.count("encoder"), 4);
        for (const QString& state : whilePaused.values("encoder") + whilePaused.values("runner"))
            QCOMPARE(state, "T");
        QCOMPARE(valueWhilePaused, valueAtPause);
        QVERIFY(IsCompleteAviAtAnyDepth(out + "/long.avi"));
    }
    QVERIFY(DescendantStates().isEmpty());
}

void TestRunControls::rowsNotStartedGoWhereTheOptionsNowSay_data() {
    QTest::addColumn<int>("encoders");
    QTest::addColumn<QStringList>("rows");      // under in/
    QTest::addColumn<QString>("first");         // where results go as the run starts
    QTest::addColumn<int>("changedAfter");      // rows started when the change comes
    QTest::addColumn<QString>("then");          // where they go then
    QTest::addColumn<QStringList>("results");   // under the test folder
    QTest::addColumn<QStringList>("messages");  // before "Done."
    // "out" and "other": folders typed in the box; "picked other": chosen with "...";
    // "beside": beside the sources; "emptied" and "missing": a box Start would refuse.
    QTest::newRow("one encoder: the rows that follow")
        << 1 << QStringList{"a.wmv", "b.wmv", "c.wmv"} << "out" << 1 << "other"
        << QStringList{"other/b.avi", "other/c.avi", "out/a.avi"} << QStringList{};
    QTest::newRow("one encoder: a folder chosen with the picker")
        << 1 << QStringList{"a.wmv", "b.wmv", "c.wmv"} << "out" << 1 << "picked other"
        << QStringList{"other/b.avi", "other/c.avi", "out/a.avi"} << QStringList{};
    for (const char* refused : {"emptied", "missing"})
        QTest::addRow("one encoder: a box naming no folder (%s) keeps the last place", refused)
            << 1 << QStringList{"a.wmv", "b.wmv", "c.wmv"} << "out" << 1 << refused
            << QStringList{"out/a.avi", "out/b.avi", "out/c.avi"} << QStringList{};
    QTest::newRow("one encoder: beside the sources from now on")
        << 1 << QStringList{"a.wmv", "b.wmv"} << "out" << 1 << "beside"
        << QStringList{"in/b.avi", "out/a.avi"} << QStringList{};
    QTest::newRow("two encoders: rows started keep their place")
        << 2 << QStringList{"a.wmv", "b.wmv", "c.wmv", "d.wmv"} << "out" << 2 << "other"
        << QStringList{"other/c.avi", "other/d.avi", "out/a.avi", "out/b.avi"} << QStringList{};
    // Two rows that shared a result no longer do beside their sources.
    QTest::newRow("a shared result parted")
        << 1 << QStringList{"p/a.wmv", "q/a.wmv"} << "out" << 1 << "beside"
        << QStringList{"in/q/a.avi", "out/a.avi"} << QStringList{};
    // A later row sent where an earlier row's result was made is not converted over it.
    QTest::newRow("a result made meets a later row")
        << 1 << QStringList{"p/a.wmv", "q/a.wmv"} << "beside" << 1 << "p"
        << QStringList{"in/p/a.avi"}
        << QStringList{
               "Skipped T/in/q/a.wmv: its result would replace the result of another "
               "row."};
}

void TestRunControls::rowsNotStartedGoWhereTheOptionsNowSay() {
    QFETCH(int, encoders);
    QFETCH(QStringList, rows);
    QFETCH(QString, first);
    QFETCH(int, changedAfter);
    QFETCH(QString, then);
    QFETCH(QStringList, results);
    QFETCH(QStringList, messages);
    ScriptedRunWindow window(encoders, 4);
    ScriptedProcessLauncher& encoder = window.encoder;
    const QString root = window.folder.path("") + "/";
    window.folder.makeFolder("out");
    window.folder.makeFolder("other");
    auto sendTo = [&](const QString& where) {
        if (where == "beside") {
            QTest::mouseClick(window.form->Option2, Qt::LeftButton);
            return;
        }
        if (where == "picked other") {  // the box is in use already: only "..." is pressed
            window.services.dialogs.nextFolders = {root + "other"};
            QTest::mouseClick(window.form->PushButton4, Qt::LeftButton);
            return;
        }
        QTest::mouseClick(window.form->Option1, Qt::LeftButton);
        window.form->Text1->selectAll();
        if (where == "emptied") {
            QTest::keyClick(window.form->Text1, Qt::Key_Delete);
            return;
        }
        const QString folder = where == "p" ? root + "in/p" : root + where;
        QTest::keyClicks(window.form->Text1, folder);  // typed, key by key
    };
    sendTo(first);
    QStringList sources;
    for (const QString& row : rows) sources << window.folder.makeFile("in/" + row);
    window.add(sources);
    bool changed = false;
    encoder.onWait = [&](int) {
        if (changed || encoder.started.size() < changedAfter) return;
        changed = true;
        sendTo(then);
    };
    window.start();
    QVERIFY(changed);
    QCOMPARE(window.messages().replaceInStrings(root, "T/"), messages + QStringList{"Done."});
    QStringList made;
    for (const QString folder : {"out", "other", "in"})
        for (const QString& file : QDir(root + folder).entryList({"*.avi"}, QDir::Files))
            made << folder + "/" + file;
    for (const QString sub : {"p", "q"})
        for (const QString& file : QDir(root + "in/" + sub).entryList({"*.avi"}, QDir::Files))
            made << "in/" + sub + "/" + file;
    made.sort();
    QCOMPARE(made, results);
}

void TestRunControls::resultsThereAreReplacedUnlessSkipExisting_data() {
    QTest::addColumn<QString>("skipExisting");  // the setting; empty: none
    QTest::addColumn<bool>("kept");
    QTest::newRow("by default: replaced") << QString() << false;
    QTest::newRow("SkipExisting=0: replaced") << "0" << false;
    QTest::newRow("SkipExisting=1: kept") << "1" << true;
}

void TestRunControls::resultsThereAreReplacedUnlessSkipExisting() {
    QFETCH(QString, skipExisting);
    QFETCH(bool, kept);
    RunWindow window;
    if (!skipExisting.isEmpty()) window.settings->save(SettingKey::SkipExisting, skipExisting);
    // b's result is another source's of the same name, made before b was ever converted.
    const QString a = window.folder.path("in/a.wmv"), b = window.folder.path("b/a/clip.wmv");
    const QString other = window.folder.path("c/clip.wmv");
    for (const QString& source : {a, b, other}) MakeWmv(source);
    const QString out = window.folder.makeFolder("out");
    window.saveTo(out);
    window.add({a, other});
    window.start();
    const ino_t aBefore = InodeOf(out + "/a.avi"), clipBefore = InodeOf(out + "/clip.avi");
    QVERIFY(aBefore != 0 && clipBefore != 0);

    window.form->PushButton6->click();  // Clear List
    window.add({a, b});
    window.services.dialogs.messages.clear();
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});  // nobody is asked
    QCOMPARE(InodeOf(out + "/a.avi") == aBefore, kept);
    QCOMPARE(InodeOf(out + "/clip.avi") == clipBefore, kept);
    QVERIFY(IsCompleteAviAtAnyDepth(out + "/a.avi"));
    QVERIFY(IsCompleteAviAtAnyDepth(out + "/clip.avi"));
    QFile log(window.folder.path("state/veltrano/failures.log"));
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : "";
    QCOMPARE(logged.count("SkipExisting=1"), kept ? 2 : 0);
}

void TestRunControls::theKeyboardOpensTheBatchMenuFromAnyControl() {
    ScriptedRunWindow window(1, 40);
    Form1& form = *window.form;
    // The menu the keys open from `control`, closed again; null when none opened.
    auto openFrom = [&](QWidget* control, QKeyCombination keys) -> QMenu* {
        control->setFocus();
        QTest::keyClick(control, keys.key(), keys.keyboardModifiers());
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) menu->close();
        // The offscreen platform gives no window its activation back after a popup.
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form)) return nullptr;
        return menu;
    };
    auto enabled = [](QMenu* menu) {
        QStringList entries;
        for (QAction* entry : menu->actions())
            if (entry->isEnabled()) entries << entry->text();
        return entries;
    };
    const QList<QKeyCombination> keys{Qt::SHIFT | Qt::Key_F10, QKeyCombination(Qt::Key_Menu)};
    // Before a batch: When Done alone, and what is chosen there holds for the next batch.
    for (const QKeyCombination combination : keys) {
        QMenu* menu = openFrom(form.ListView1, combination);
        QVERIFY(menu);
        QCOMPARE(enabled(menu), QStringList{"When Done"});
    }
    for (QAction* entry : window.form->runControls().keyboardMenuNow()->actions())
        if (entry->text() == "When Done")
            for (QAction* choice : entry->menu()->actions())
                if (choice->text() == "Suspend") choice->trigger();

    // During one: from the list, the folder box and Start Converting, and its entries act.
    QStringList offered;
    bool paused = false;
    window.encoder.onWait = [&](int) {
        QAction* skip = window.menuEntry("Skip File");
        if (!offered.isEmpty() || !skip || skip->menu()->isEmpty()) return;  // one converts
        for (QWidget* control :
             {static_cast<QWidget*>(form.ListView1), static_cast<QWidget*>(form.Text1),
              static_cast<QWidget*>(form.PushButton2)})
            for (const QKeyCombination combination : keys)
                if (QMenu* menu = openFrom(control, combination))
                    offered << enabled(menu).join(u',');
                else
                    offered << "none";
        form.ListView1->setFocus();
        QTest::keyClick(form.ListView1, Qt::Key_Menu);
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QTest::keyClick(menu, Qt::Key_Down);  // onto Pause
        QTest::keyClick(menu, Qt::Key_Return);
        paused = window.menuEntry("Resume")->isEnabled();
        window.menuEntry("Resume")->trigger();
    };
    AddRowsSavedToOut(window, {"a"});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    QCOMPARE(offered,
             QStringList(6, "Pause,Skip File,When Done,Finish Current Files,Stop Converting…"));
    QVERIFY(paused);
    QCOMPARE(window.services.shell.whenDone, QList<WhenDone>{WhenDone::Suspend});
}

void TestRunControls::tabReachesTheSelectedSaveOption() {
    ActiveRunWindow window(true);
    Form1& form = *window.form;
    auto tabFrom = [&](QWidget* control, bool back) {
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        return QApplication::focusWidget();
    };
    // As the window opens, the first option is selected: Tab goes on past the second.
    QCOMPARE(tabFrom(form.PushButton4, false), form.Option1);
    QCOMPARE(tabFrom(form.Option1, false), form.ListView1);
    QCOMPARE(tabFrom(form.ListView1, true), form.Option1);
    // The second selected (the folder box and "..." are then disabled): Tab lands on it both
    // ways, past the first.
    QTest::mouseClick(form.Option2, Qt::LeftButton);
    QVERIFY(form.Option2->isChecked());
    QCOMPARE(tabFrom(form.PushButton2, false), form.Option2);
    QCOMPARE(tabFrom(form.ListView1, true), form.Option2);
    QCOMPARE(tabFrom(form.Option2, true), form.PushButton2);
}

void TestRunControls::skipFileNeverOpensOverTheMenu() {
    // Names as long as a disk allows, on a screen narrower than either of them.
    ScriptedRunWindow window(2, 40);
    Form1& form = *window.form;
    const QString longName = QString(120, u'a') + " & " + QString(120, u'z');
    QRect menuAt, submenuAt;
    QStringList entries, tips;
    window.encoder.onWait = [&](int) {
        QAction* skip = window.menuEntry("Skip File");
        if (menuAt.isValid() || !skip || skip->menu()->actions().size() < 2) return;
        form.ListView1->setFocus();
        QTest::keyClick(form.ListView1, Qt::Key_Menu);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        menu->setActiveAction(skip);
        QTest::keyClick(menu, Qt::Key_Right);
        auto* submenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!submenu || submenu == menu) return;
        menuAt = menu->geometry();
        submenuAt = submenu->geometry();
        for (QAction* entry : submenu->actions())
            entries << entry->text(), tips << entry->toolTip();
        submenu->close();
        menu->close();
    };
    AddRowsSavedToOut(window, {longName + "1", longName + "2"});
    window.start();
    QVERIFY2(menuAt.isValid(), "the submenu never opened");
    // Beside the menu, within its frame's overlap at most, and on the screen.
    const QRect screen = form.screen()->availableGeometry();
    const int overlap = std::max(menuAt.right(), submenuAt.right()) -
                        std::min(menuAt.left(), submenuAt.left()) + 1 -
                        (menuAt.width() + submenuAt.width());
    QVERIFY2(overlap >= -4,
             qPrintable(QString("the submenu covers %1 px of the menu").arg(-overlap)));
    QVERIFY(screen.contains(submenuAt));
    // The names cut in their middle, whole in their tool tips.
    QCOMPARE(tips, QStringList({longName + "1.wmv", longName + "2.wmv"}));
    for (const QString& entry : entries) {
        QVERIFY2(entry.startsWith("aaaa") && entry.contains(u'…'), qPrintable(entry));
        QVERIFY(entry.size() < longName.size());
    }
    QVERIFY(entries[0].endsWith("1.wmv") && entries[1].endsWith("2.wmv"));
}

QTEST_MAIN(TestRunControls)
#include "test_run_controls.moc"
