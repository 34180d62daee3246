// The window's wait for a program: passes, progress texts and the creeping value.
#include "WindowFixtures.h"
#include "window/controls/TextProgressBar.h"
#include "window/convert/RunAndWait.h"

#include <QTest>

#include <functional>

// Runs RunAndWait against a scripted program and checks what a user would see while it waits: the
// bar's text, its slowly rising value, and the exit code handed back at the end. The launcher's
// script fixes after how many waits the program ends, so the tests count waits instead of
// measuring time. With two waits to a pass, a test picks its pass by doubling. The launcher's
// onWait hook looks at the bar in the middle of the run, since the notice is gone again once
// RunAndWait returns.
class TestRunAndWait : public QObject {
    Q_OBJECT
private slots:
    void quickProcessShowsNoNotice();
    void longWaitCountsUp();
    void emptyStartText();
    void creep_data();
    void creep();
    void exitCodes_data();
    void exitCodes();
    void aPassSleepsAsToldOnceAPass();
    void roundsHalfToEven();
};

namespace {
// Starts a scripted program and waits for it.
int StartAndWait(ScriptedProcessLauncher& launcher, TextProgressBar* bar, const QString& startText,
                 int startValue, int total,
                 const std::function<bool(RunningProcess&, int)>& sleep = {}) {
    ProcessStart started = launcher.start(Program("/enc"));
    RunningProcess& process = *started.process;
    // An empty std::function throws when called, so without a sleep the argument is left out and
    // RunAndWait waits in its own way.
    if (!sleep) return RunAndWait(process, bar, startText, startValue, total);
    return RunAndWait(process, bar, startText, startValue, total,
                      [&](int milliseconds) { return sleep(process, milliseconds); });
}

// Bar texts in the order they appeared, watched at every wait.
QStringList TextsDuringRun(ScriptedProcessLauncher& launcher, TextProgressBar& bar) {
    auto texts = std::make_shared<QStringList>();
    launcher.onWait = [&bar, texts](int) {
        // Only changes are kept, so a text that stays for fifty passes counts once. What is set
        // after the last wait is not seen here, so callers check the final text on the bar itself.
        if (texts->isEmpty() || texts->last() != bar.text()) texts->append(bar.text());
    };
    StartAndWait(launcher, &bar, bar.text(), bar.value(), 1);
    // The hook refers to the bar, which the callers declare after the launcher and which is
    // therefore destroyed first.
    launcher.onWait = nullptr;
    return *texts;
}
}  // namespace

void TestRunAndWait::quickProcessShowsNoNotice() {
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2;
    TextProgressBar bar;
    bar.setText("Processing: clip.wmv");
    bar.setValue(50);
    QCOMPARE(TextsDuringRun(launcher, bar), QStringList{"Processing: clip.wmv"});
    QCOMPARE(bar.text(), QString("Processing: clip.wmv"));
    QCOMPARE(bar.value(), 50);
    // At most one wait beyond the scripted two: the end is noticed without a further pass.
    QVERIFY(launcher.waitCalls <= 3);
}

void TestRunAndWait::longWaitCountsUp() {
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

void TestRunAndWait::emptyStartText() {
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2 * 52;
    TextProgressBar bar;
    bar.setText("");
    const QStringList texts = TextsDuringRun(launcher, bar);
    // With no text to follow, the notice comes without the leading comma.
    QCOMPARE(texts.at(1), QString("Please wait.. 0"));
    QCOMPARE(bar.text(), QString("Progress Bar"));
}

void TestRunAndWait::creep_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("startValue");
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("expected");
    // The expected steps match 10 / total rounded half to even: 10 / 3 gives 3, 10 / 6 gives 2,
    // and 10 / 20 is 0.5, which gives 0, so the bar stays put. The first step shows after 200
    // passes and not after 199; 350 passes hold two, hence 6 for a total of 3.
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

void TestRunAndWait::creep() {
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
        // The first wait after `passes` full ones: for 200 passes that is wait 401. If it never
        // comes, the -1 remains, which no row expects.
        if (wait == 2 * passes + 1) valueAtPass = bar.value();
    };
    StartAndWait(launcher, &bar, "x", startValue, total);
    QCOMPARE(valueAtPass, expected);
}

void TestRunAndWait::exitCodes_data() {
    QTest::addColumn<int>("exitCode");
    QTest::newRow("success") << 0;
    QTest::newRow("failure") << 1;
    // Windows reports 259 for a process that is still active, so a wait that judged by the code
    // alone would never finish.
    QTest::newRow("259 is an exit code, not 'still running'") << 259;
}

void TestRunAndWait::exitCodes() {
    QFETCH(int, exitCode);
    ScriptedProcessLauncher launcher;
    launcher.script = {3, exitCode, 0};
    TextProgressBar bar;
    bar.setText("Processing: a.wmv");
    QCOMPARE(StartAndWait(launcher, &bar, bar.text(), 0, 1), exitCode);
}

void TestRunAndWait::aPassSleepsAsToldOnceAPass() {
    // The run starts other encoders in a pass's sleep: once a pass, for the pass's time.
    ScriptedProcessLauncher launcher;
    launcher.script.waitsBeforeEnd = 2 * 7;  // two waits a pass: seven passes
    QList<int> sleeps;
    StartAndWait(launcher, nullptr, {}, 0, 1, [&](RunningProcess& process, int milliseconds) {
        sleeps.append(milliseconds);
        // The sleep has to do the wait itself, as it is one of the pass's two; without it 14
        // scripted waits would no longer make seven passes.
        return process.waitForEnd(milliseconds);
    });
    QCOMPARE(sleeps, QList<int>(7, 100));
}

void TestRunAndWait::roundsHalfToEven() {
    // Ties go to the even neighbour, where std::round would give 1 here and 3 for 2.5.
    QCOMPARE(RoundHalfEven(0.5), 0);
    QCOMPARE(RoundHalfEven(1.5), 2);
    QCOMPARE(RoundHalfEven(2.5), 2);
    QCOMPARE(RoundHalfEven(33.333), 33);
    QCOMPARE(RoundHalfEven(66.667), 67);
}

QTEST_MAIN(TestRunAndWait)
#include "test_run_and_wait.moc"
