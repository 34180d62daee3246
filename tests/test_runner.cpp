// The process runner: start, wait in passes, progress texts and the creeping value.
#include "Fixtures.h"
#include "window/app/TextProgressBar.h"
#include "window/convert/RunAndWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <unistd.h>

class TestRunner : public QObject {
    Q_OBJECT
private slots:
    void quickProcessShowsNoNotice();
    void longWaitCountsUp();
    void emptyStartText();
    void creep_data();
    void creep();
    void exitCodes_data();
    void exitCodes();
    void windowStyle_data();
    void windowStyle();
    void realProcessEndsTheWaitAtOnce();
    void roundsHalfToEven();
    void resultFileIsSettledByTheProcess_data();
    void resultFileIsSettledByTheProcess();
    void resultFileIsKeptWhenNobodyWaits();
    void signalsInheritedFromTheStarterDoNotMatter();
    void programDiesWithItsRunner();
    void outputTailIsPassedOn();
};

namespace {
bool IsZombie(pid_t pid) {
    QFile status(QString("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ");
}

// Bar texts in the order they appeared, watched at every wait.
QStringList TextsDuringRun(ScriptedProcessLauncher& launcher, TextProgressBar& bar) {
    auto texts = std::make_shared<QStringList>();
    launcher.onWait = [&bar, texts](int) {
        if (texts->isEmpty() || texts->last() != bar.text()) texts->append(bar.text());
    };
    RunAndWait(launcher, Program("/enc"), 0, &bar, bar.text(), bar.value(), 1);
    launcher.onWait = nullptr;
    return *texts;
}
}  // namespace

void TestRunner::quickProcessShowsNoNotice() {
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2;
    TextProgressBar bar;
    bar.setText("Processing: clip.wmv");
    bar.setValue(50);
    QCOMPARE(TextsDuringRun(launcher, bar), QStringList{"Processing: clip.wmv"});
    QCOMPARE(bar.text(), QString("Processing: clip.wmv"));
    QCOMPARE(bar.value(), 50);
    QVERIFY(launcher.waitCalls <= 3);
}

void TestRunner::longWaitCountsUp() {
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2 * 55;  // two waits a pass: about 55 passes
    TextProgressBar bar;
    bar.setText("Processing: clip.wmv");
    const QStringList texts = TextsDuringRun(launcher, bar);
    QCOMPARE(texts.first(), QString("Processing: clip.wmv"));
    QCOMPARE(texts.at(1), QString("Processing: clip.wmv, Please wait.. 0"));
    QCOMPARE(texts.at(2), QString("Processing: clip.wmv, Please wait.. 1"));
    QVERIFY(texts.size() >= 5);
    QCOMPARE(bar.text(), QString("Processing: clip.wmv"));  // restored at the end
}

void TestRunner::emptyStartText() {
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2 * 52;
    TextProgressBar bar;
    bar.setText("");
    const QStringList texts = TextsDuringRun(launcher, bar);
    QCOMPARE(texts.at(1), QString("Please wait.. 0"));
    QCOMPARE(bar.text(), QString("Progress Bar"));
}

void TestRunner::creep_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("startValue");
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("expected");
    QTest::newRow("total 1: step 10") << 1 << 0 << 200 << 10;
    QTest::newRow("total 2: step 5") << 2 << 0 << 200 << 5;
    QTest::newRow("total 3: step 3") << 3 << 0 << 350 << 6;
    QTest::newRow("total 6: step 2") << 6 << 0 << 200 << 2;
    QTest::newRow("total 7: step 1") << 7 << 0 << 200 << 1;
    QTest::newRow("total 19: step 1") << 19 << 0 << 200 << 1;
    QTest::newRow("total 20: never moves") << 20 << 5 << 800 << 5;
    QTest::newRow("before the first creep") << 1 << 0 << 199 << 0;
    QTest::newRow("stops at the limit") << 4 << 25 << 2000 << 48;
    QTest::newRow("above 100 shows full") << 1 << 100 << 200 << 100;
}

void TestRunner::creep() {
    QFETCH(int, total);
    QFETCH(int, startValue);
    QFETCH(int, passes);
    QFETCH(int, expected);
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2 * passes + 1;  // ends in the pass after `passes`
    TextProgressBar bar;
    bar.setValue(startValue);
    int valueAtPass = -1;
    launcher.onWait = [&](int wait) {
        if (wait == 2 * passes + 1) valueAtPass = bar.value();
    };
    RunAndWait(launcher, Program("/enc"), 0, &bar, "x", startValue, total);
    QCOMPARE(valueAtPass, expected);
}

void TestRunner::exitCodes_data() {
    QTest::addColumn<int>("startError");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("expected");
    QTest::newRow("success") << 0 << 0 << 0;
    QTest::newRow("failure") << 0 << 1 << 1;
    QTest::newRow("259 is an exit code, not 'still running'") << 0 << 259 << 259;
    QTest::newRow("cannot start") << 53 << 0 << -2147221451;
}

void TestRunner::exitCodes() {
    QFETCH(int, startError);
    QFETCH(int, exitCode);
    QFETCH(int, expected);
    ScriptedProcessLauncher launcher;
    launcher.script = {3, exitCode, startError};
    TextProgressBar bar;
    bar.setText("Processing: a.wmv");
    QCOMPARE(RunAndWait(launcher, Program("/enc", {"a"}), 0, &bar, bar.text(), 0, 1), expected);
    if (startError) QCOMPARE(launcher.waitCalls, 0);
}

void TestRunner::windowStyle_data() {
    QTest::addColumn<std::optional<int>>("given");
    QTest::addColumn<int>("used");
    QTest::newRow("hidden") << std::optional<int>(0) << 0;
    QTest::newRow("normal") << std::optional<int>(1) << 1;
    QTest::newRow("missing") << std::optional<int>() << 6;
    QTest::newRow("below 0") << std::optional<int>(-1) << 6;
    QTest::newRow("above 6") << std::optional<int>(9) << 6;
}

void TestRunner::windowStyle() {
    QFETCH(std::optional<int>, given);
    QFETCH(int, used);
    ScriptedProcessLauncher launcher;
    RunAndWait(launcher, Program("/enc"), given, nullptr, {}, 0, 1);
    QCOMPARE(launcher.started.first().windowStyle, used);
}

void TestRunner::realProcessEndsTheWaitAtOnce() {
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    ProcessStart started = launcher.start(Program("/bin/sh", {"-c", "sleep 0.2; exit 3"}), 0);
    QVERIFY(started.process);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(started.process->waitForEnd(20000));
    QVERIFY(timer.elapsed() < 10000);  // woken by the end, not by the time-out
    QCOMPARE(started.process->exitCode(), 3);

    ProcessStart killed = launcher.start(Program("/bin/sh", {"-c", "kill -9 $$"}), 0);
    QVERIFY(killed.process->waitForEnd(20000));
    QCOMPARE(killed.process->exitCode(), 128 + 9);

    TextProgressBar bar;
    QCOMPARE(RunAndWait(launcher, Program("/nonexistent/encoder"), 0, &bar, "t", 0, 1),
             StartErrorBase + 53);
    QCOMPARE(RunAndWait(launcher, Program("/bin/sh", {"-c", "exit 7"}), 0, &bar, "t", 0, 1), 7);
}

void TestRunner::roundsHalfToEven() {
    QCOMPARE(RoundHalfEven(0.5), 0);
    QCOMPARE(RoundHalfEven(1.5), 2);
    QCOMPARE(RoundHalfEven(2.5), 2);
    QCOMPARE(RoundHalfEven(33.333), 33);
    QCOMPARE(RoundHalfEven(66.667), 67);
}

void TestRunner::resultFileIsSettledByTheProcess_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("replaced");
    // $1 is where the program is asked to write, $2 a complete AVI to write there.
    QTest::newRow("success keeps the result") << "cat \"$2\" > \"$1\"" << 0 << true;
    QTest::newRow("failure keeps the earlier file") << "cat \"$2\" > \"$1\"; exit 2" << 2 << false;
    QTest::newRow("success without a result is no success") << "true" << ResultIncomplete << false;
    QTest::newRow("a truncated result is no success (a full disk)")
        << "head -c 20 \"$2\" > \"$1\"" << ResultIncomplete << false;
    QTest::newRow("a result too long for its header is no success")
        << "cat \"$2\" \"$2\" > \"$1\"" << ResultIncomplete << false;
    QTest::newRow("killed: no success") << "cat \"$2\" > \"$1\"; kill -9 $$" << 128 + 9 << false;
    QTest::newRow("a program's code that looks like the runner's is still a failure")
        << "exit 125" << ProgramUsedReservedCode << false;
}

void TestRunner::resultFileIsSettledByTheProcess() {
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(bool, replaced);
    TestFolder folder;
    const QString complete = folder.makeFile("complete.avi", MinimalAvi());
    folder.makeFile("out/out.avi", "earlier");
    ResultFixture fixture(folder.path("out"), "out.avi");
    LaunchRequest request = Program("/bin/sh", {"-c", script, "sh", fixture.childPath(), complete});
    request.result = fixture.result;
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    QCOMPARE(RunAndWait(launcher, request, 0, nullptr, {}, 0, 1), exitCode);
    QCOMPARE(Sha256(folder.path("out/out.avi")),
             Sha256(replaced ? complete : folder.makeFile("earlier", "earlier")));
    QCOMPARE(
        QDir(folder.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"out.avi"});  // the work folder is gone
}

void TestRunner::resultFileIsKeptWhenNobodyWaits() {
    // As when the window is closed during a conversion: nobody waits for the encoder.
    TestFolder folder;
    const QString complete = folder.makeFile("complete.avi", MinimalAvi());
    const QString out = folder.makeFolder("out");
    {
        ResultFixture fixture(out, "out.avi");
        LaunchRequest request = Program("/bin/sh", {"-c", "sleep 0.3; cat \"$2\" > \"$1\"", "sh",
                                                    fixture.childPath(), complete});
        request.result = fixture.result;
        PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
        QVERIFY(launcher.start(request, 0).process);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + "/out.avi"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1,
        20000);
}

void TestRunner::signalsInheritedFromTheStarterDoNotMatter() {
    // Whoever started us ignored SIGCHLD and blocked SIGTERM: a killed program is still a
    // failure, and the runner still stops when asked.
    TestFolder folder;
    const QString complete = folder.makeFile("complete.avi", MinimalAvi());
    folder.makeFile("out/out.avi", "earlier");
    const QByteArray earlier = Sha256(folder.path("out/out.avi"));
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &before);
    const auto previous = ::signal(SIGCHLD, SIG_IGN);
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    {
        ResultFixture fixture(folder.path("out"), "out.avi");
        LaunchRequest request = Program("/bin/sh", {"-c", "cat \"$2\" > \"$1\"; kill -9 $$", "sh",
                                                    fixture.childPath(), complete});
        request.result = fixture.result;
        const int code = RunAndWait(launcher, request, 0, nullptr, {}, 0, 1);
        QVERIFY(code != 0);
    }
    {
        ResultFixture fixture(folder.path("out"), "out.avi");
        LaunchRequest request = Program("/bin/sh", {"-c", "cat \"$2\" > \"$1\"; exec sleep 30",
                                                    "sh", fixture.childPath(), complete});
        request.result = fixture.result;
        ProcessStart started = launcher.start(request, 0);
        QVERIFY(started.process);
        QThread::msleep(300);
        started.process->stop();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(started.process->waitForEnd(20000));
        QVERIFY(timer.elapsed() < 10000);  // the encoder did not sleep its 30 s out
    }
    ::signal(SIGCHLD, previous);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    QCOMPARE(Sha256(folder.path("out/out.avi")), earlier);
    QCOMPARE(
        QDir(folder.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"out.avi"});
}

void TestRunner::programDiesWithItsRunner() {
    TestFolder folder;
    const QString pidFile = folder.path("pid");
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    ProcessStart started = launcher.start(
        Program("/bin/sh", {"-c", "echo $$ > \"$1\"; exec sleep 30", "sh", pidFile}), 0);
    QVERIFY(started.process);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t program = file.readAll().trimmed().toInt();
    QVERIFY(program > 0);
    // The runner is killed outright, with no chance to clean up.
    const pid_t runner = ::getpgid(program);  // the runner leads the program's session
    QVERIFY(runner > 0 && runner != ::getpgid(0));
    ::kill(runner, SIGKILL);
    QVERIFY(started.process->waitForEnd(20000));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(program, 0) != 0 || IsZombie(program), 10000);
}

void TestRunner::outputTailIsPassedOn() {
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    QByteArray tail;
    QCOMPARE(
        RunAndWait(launcher, Program("/bin/sh", {"-c", "seq 1 5000; echo last words >&2; exit 1"}),
                   0, nullptr, {}, 0, 1, &tail),
        1);
    // Its first lines (where the encoder says what it could not open) and its last ones.
    QVERIFY(tail.startsWith("1\n2\n3\n"));
    QVERIFY(tail.endsWith("5000\nlast words\n"));
    QVERIFY(tail.size() <= 4096 + 1 + 8192);
}

QTEST_MAIN(TestRunner)
#include "test_runner.moc"
