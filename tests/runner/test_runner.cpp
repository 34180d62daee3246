// veltrano-run through the process launcher: ends, result files, signals, output.
#include "Fixtures.h"
#include "files/AviFiles.h"
#include "files/ResultFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestRunner : public QObject {
    Q_OBJECT
private slots:
    void realProcessEndsTheWaitAtOnce();
    void resultFileIsSettledByTheProcess_data();
    void resultFileIsSettledByTheProcess();
    void resultFileIsKeptWhenNobodyWaits();
    void aNameThatLeadsToAnEarlierResultOfTheBatchIsLeftToIt();
    void runnersTakeTurnsAtThePlacedList();
    void signalsInheritedFromTheStarterDoNotMatter();
    void programDiesWithItsRunner();
    void aSuspendedRunnerOutlivesNoCallerSuspended_data();
    void aSuspendedRunnerOutlivesNoCallerSuspended();
    void outputTailIsPassedOn();
    void theProgramsPositionIsKept_data();
    void theProgramsPositionIsKept();
    void completeAviCheck_data();
    void completeAviCheck();
    void aResultPast1GiBStatesItsWholeLength();
};

namespace {
// A wait in the script's own builtins: the sandbox lets it start no `sleep`.
const QString Pause = "pause() { i=0; while [ $i -lt $1 ]; do i=$((i+1)); done; }; ";

// `bytes` as printf's %b writes them.
QString ForPrintf(const QByteArray& bytes) {
    QString escaped;
    for (const char byte : bytes) escaped += QString::asprintf("\\0%03o", unsigned(uchar(byte)));
    return escaped;
}

// Dead and not reaped, as its status tells: "State:\tZ (zombie)", or "X (dead)".
bool IsZombie(pid_t pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("State:")) return line.contains("(zombie)") || line.contains("(dead)");
    return false;
}
}  // namespace

void TestRunner::realProcessEndsTheWaitAtOnce() {
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    const ShellProgram slow(Pause + "pause 200000; exit 3");
    ProcessStart started = launcher.start(slow.request);
    QVERIFY(started.process);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(started.process->waitForEnd(20000));
    QVERIFY(timer.elapsed() < 10000);  // woken by the end, not by the time-out
    QCOMPARE(started.process->exitCode(), 3);

    const ShellProgram killedItself("kill -9 $$");
    ProcessStart killed = launcher.start(killedItself.request);
    QVERIFY(killed.process->waitForEnd(20000));
    QCOMPARE(killed.process->exitCode(), 128 + 9);

    // A program that is not there never starts: the launcher gives the system's reason.
    QCOMPARE(RunToEnd(launcher, Program("/nonexistent/encoder")), -ENOENT);
    QCOMPARE(RunToEnd(launcher, ShellProgram("exit 7").request), 7);
}

void TestRunner::resultFileIsSettledByTheProcess_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("replaced");
    // $1 is where the program is asked to write, $2 a complete AVI to write there, $3 the
    // same for printf's %b (the program may start no other one, so only a script's last
    // command can be cat).
    QTest::newRow("success keeps the result") << "cat \"$2\" > \"$1\"" << 0 << true;
    QTest::newRow("failure keeps the earlier file")
        << "printf %b \"$3\" > \"$1\"; exit 2" << 2 << false;
    QTest::newRow("success without a result is no success") << "true" << ResultIncomplete << false;
    QTest::newRow("a truncated result is no success (a full disk)")
        << "head -c 20 \"$2\" > \"$1\"" << ResultIncomplete << false;
    // Complete, as the encoder writes it when it found no frame: a video stream of 0x0.
    QTest::newRow("a result without a picture is no success")
        << "printf 'RIFF\\030\\000\\000\\000AVI LIST\\004\\000\\000\\000moviidx1"
           "\\000\\000\\000\\000' > \"$1\""
        << ResultWithoutPicture << false;
    QTest::newRow("a result too long for its header is no success")
        << "cat \"$2\" \"$2\" > \"$1\"" << ResultIncomplete << false;
    QTest::newRow("killed: no success")
        << "printf %b \"$3\" > \"$1\"; kill -9 $$" << 128 + 9 << false;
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
    ShellProgram program(script, {fixture.childPath(), SourcePath, ForPrintf(MinimalAvi())},
                         complete);
    LaunchRequest& request = program.request;
    request.result = fixture.result;
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    QCOMPARE(RunToEnd(launcher, request), exitCode);
    QCOMPARE(Sha256(folder.path("out/out.avi")),
             Sha256(replaced ? complete : folder.makeFile("earlier", "earlier")));
    QCOMPARE(
        QDir(folder.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"out.avi"});  // the work folder is gone
}

void TestRunner::aNameThatLeadsToAnEarlierResultOfTheBatchIsLeftToIt() {
    // On a disk that does not tell letter case apart, "clip.avi" opens the "Clip.avi" placed
    // before it; here a second link to that file stands for the second spelling.
    TestFolder folder;
    const QString written = folder.makeFile("written.avi", MinimalAvi());
    const QString out = folder.makeFolder("out");
    const int placedList = PlacedResultList::Make();
    QVERIFY(placedList >= 0);
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    auto place = [&](const QString& name, int list) {
        ResultFixture fixture(out, name);
        ShellProgram program("cat \"$2\" > \"$1\"", {fixture.childPath(), SourcePath}, written);
        LaunchRequest& request = program.request;
        request.result = fixture.result;
        request.result.placedList = list;
        return RunToEnd(launcher, request);
    };
    auto inodeOf = [&](const char* name) {
        struct stat info;
        return ::lstat(QFile::encodeName(out + "/" + name).constData(), &info) == 0 ? info.st_ino
                                                                                    : 0;
    };
    QCOMPARE(place("Clip.avi", placedList), 0);
    // A source named twice in a batch gives its result twice, under the same name.
    QCOMPARE(place("Clip.avi", placedList), 0);
    const ino_t first = inodeOf("Clip.avi");
    QVERIFY(::link(QFile::encodeName(out + "/Clip.avi").constData(),
                   QFile::encodeName(out + "/clip.avi").constData()) == 0);
    QCOMPARE(place("clip.avi", placedList), ResultOfAnother);
    QCOMPARE(inodeOf("Clip.avi"), first);
    QCOMPARE(inodeOf("clip.avi"), first);
    // Another batch's list does not hold it: an earlier result is replaced as ever.
    const int otherBatch = PlacedResultList::Make();
    QCOMPARE(place("clip.avi", otherBatch), 0);
    QVERIFY(inodeOf("clip.avi") != first);
    QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, QStringList({"Clip.avi", "clip.avi"}));  // no stand-in stayed
    ::close(placedList);
    ::close(otherBatch);
}

void TestRunner::runnersTakeTurnsAtThePlacedList() {
    // The runners of a batch inherit one description of the list. While another holds its
    // turn (here this test, through that description), a runner waits to place its result.
    TestFolder folder;
    const QString written = folder.makeFile("written.avi", MinimalAvi());
    const QString out = folder.makeFolder("out");
    const int placedList = PlacedResultList::Make();
    QVERIFY(placedList >= 0);
    QCOMPARE(::flock(placedList, LOCK_EX), 0);  // through the description the runners share
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    ResultFixture fixture(out, "Clip.avi");
    ShellProgram program("cat \"$2\" > \"$1\"", {fixture.childPath(), SourcePath}, written);
    LaunchRequest& request = program.request;
    request.result = fixture.result;
    request.result.placedList = placedList;
    ProcessStart started = launcher.start(request);
    QVERIFY(started.process);
    QVERIFY2(!started.process->waitForEnd(1500),  // its turn has not come
             qPrintable(QString::number(started.process->exitCode())));
    QVERIFY(!QFile::exists(out + "/Clip.avi"));
    QCOMPARE(::flock(placedList, LOCK_UN), 0);
    QVERIFY(started.process->waitForEnd(20000));
    QCOMPARE(started.process->exitCode(), 0);
    QVERIFY(QFile::exists(out + "/Clip.avi"));
    ::close(placedList);
}

void TestRunner::resultFileIsKeptWhenNobodyWaits() {
    // As when the window is closed during a conversion: nobody waits for the encoder.
    TestFolder folder;
    const QString complete = folder.makeFile("complete.avi", MinimalAvi());
    const QString out = folder.makeFolder("out");
    {
        ResultFixture fixture(out, "out.avi");
        ShellProgram program(Pause + "pause 300000; exec cat \"$2\" > \"$1\"",
                             {fixture.childPath(), SourcePath}, complete);
        LaunchRequest& request = program.request;
        request.result = fixture.result;
        PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
        QVERIFY(launcher.start(request).process);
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
        ShellProgram program("cat \"$2\" > \"$1\"; kill -9 $$", {fixture.childPath(), SourcePath},
                             complete);
        LaunchRequest& request = program.request;
        request.result = fixture.result;
        const int code = RunToEnd(launcher, request);
        QVERIFY(code != 0);
    }
    {
        ResultFixture fixture(folder.path("out"), "out.avi");
        ShellProgram program("cat \"$2\" > \"$1\"; exec sleep 30",
                             {fixture.childPath(), SourcePath}, complete);
        LaunchRequest& request = program.request;
        request.result = fixture.result;
        ProcessStart started = launcher.start(request);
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
    // The program tells its pid in its result file, the one file it may write.
    ResultFixture fixture(folder.makeFolder("out"), "out.avi");
    ShellProgram sleeper("echo $$ > \"$1\"; exec sleep 30", {fixture.childPath()});
    sleeper.request.result = fixture.result;
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    ProcessStart started = launcher.start(sleeper.request);
    QVERIFY(started.process);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.written().endsWith('\n'), 10000);
    const pid_t program = fixture.written().trimmed().toInt();
    QVERIFY(program > 0);
    // The runner is killed outright, with no chance to clean up.
    const pid_t runner = ::getpgid(program);  // the runner leads the program's session
    QVERIFY(runner > 0 && runner != ::getpgid(0));
    ::kill(runner, SIGKILL);
    QVERIFY(started.process->waitForEnd(20000));
    // Gone, or dead and not yet reaped by whoever adopted it; where not, what it is doing.
    auto dead = [program] { return ::kill(program, 0) != 0 || IsZombie(program); };
    QDeadlineTimer deadline(10000);
    while (!dead() && !deadline.hasExpired()) QTest::qWait(50);
    QFile status(QString("/proc/%1/status").arg(program));
    QByteArray seen;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("State") || line.startsWith("PPid") || line.startsWith("Sig") ||
                line.startsWith("ShdPnd"))
                seen += line + "; ";
    QVERIFY2(dead(), "the program outlived its runner: " + seen);
}

namespace {
// The state letter of a process ("R", "S", "T", "Z"), or "gone".
QString StateOf(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return "gone";
    const QByteArray line = stat.readAll();
    return QString::fromLatin1(line.mid(line.lastIndexOf(')') + 2, 1));
}
}  // namespace

void TestRunner::aSuspendedRunnerOutlivesNoCallerSuspended_data() {
    QTest::addColumn<int>("whenCallerEnds");
    QTest::newRow("the window's: they go on")
        << int(PosixProcessLauncher::WhenThisProgramEnds::RunnersGoOn);
    QTest::newRow("veltrano-convert's: they stop")
        << int(PosixProcessLauncher::WhenThisProgramEnds::RunnersStop);
}

void TestRunner::aSuspendedRunnerOutlivesNoCallerSuspended() {
    // A caller starts a runner, suspends it with its program (a paused batch) and is killed
    // outright: nothing of it stays suspended, and the runner goes on or ends as told.
    QFETCH(int, whenCallerEnds);
    const auto whenEnds = PosixProcessLauncher::WhenThisProgramEnds(whenCallerEnds);
    TestFolder folder;
    // The program tells its pid, and then that it is done, in its result file.
    ResultFixture fixture(folder.makeFolder("out"), "out.avi");
    auto pidWritten = [&] { return fixture.written().contains('\n'); };
    auto done = [&] { return fixture.written().endsWith("done\n"); };
    int paused[2];
    QCOMPARE(::pipe(paused), 0);
    const pid_t caller = ::fork();
    if (caller == 0) {
        // Nothing of the caller holds the test's output open, whatever becomes of it.
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        ::dup2(nowhere, STDERR_FILENO);
        PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run", whenEnds);
        // A program that starts nothing of its own: its own state is the batch's.
        ShellProgram counter(
            "echo $$ > \"$1\"; i=0; while [ $i -lt 1500000 ]; "
            "do i=$((i + 1)); done; echo done >> \"$1\"",
            {fixture.childPath()});
        counter.request.result = fixture.result;
        ProcessStart started = launcher.start(counter.request);
        while (started.process && !pidWritten()) ::usleep(10'000);
        if (started.process) started.process->pause();
        ::write(paused[1], "p", 1);
        for (;;) ::pause();
    }
    ::close(paused[1]);
    // However the test ends, the caller goes, and nothing it started stays suspended.
    pid_t runner = 0;
    bool callerReaped = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!callerReaped) {
            ::kill(caller, SIGKILL);
            ::waitpid(caller, nullptr, 0);
        }
        if (runner > 0 && QTest::currentTestFailed()) ::kill(-runner, SIGKILL);
    });
    char told = 0;
    QCOMPARE(::read(paused[0], &told, 1), 1);
    ::close(paused[0]);
    const pid_t program = fixture.written().split('\n').first().toInt();
    runner = ::getpgid(program);
    QVERIFY(program > 0 && runner > 0);
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(runner), QString("T"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(StateOf(program), QString("T"), 5000);

    ::kill(caller, SIGKILL);
    QCOMPARE(::waitpid(caller, nullptr, 0), caller);
    callerReaped = true;
    auto ended = [](pid_t pid) { return StateOf(pid) == "gone" || StateOf(pid) == "Z"; };
    if (whenEnds == PosixProcessLauncher::WhenThisProgramEnds::RunnersStop) {
        QTRY_VERIFY_WITH_TIMEOUT(ended(runner) && ended(program), 5000);
        QVERIFY(!done());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(StateOf(runner) != "T" && StateOf(program) != "T", 5000);
        QTRY_VERIFY_WITH_TIMEOUT(done(), 10000);  // it went on to its end
    }
}

void TestRunner::outputTailIsPassedOn() {
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    QByteArray tail;
    QCOMPARE(RunToEnd(launcher,
                      ShellProgram("i=0; while [ $i -lt 5000 ]; do i=$((i+1)); echo $i; done; "
                                   "echo last words >&2; exit 1")
                          .request,
                      &tail),
             1);
    // Its first lines (where the encoder says what it could not open) and its last ones.
    QVERIFY(tail.startsWith("1\n2\n3\n"));
    QVERIFY(tail.endsWith("5000\nlast words\n"));
    QVERIFY(tail.size() <= 4096 + 1 + 8192);
}

void TestRunner::theProgramsPositionIsKept_data() {
    QTest::addColumn<QString>("output");  // what the program writes, as printf takes it
    QTest::addColumn<double>("kept");
    QTest::newRow("the last status line") << "Pos:   1.5s     37f (10%%)\\rPos:  12.3s    308f "
                                             "(80%%)\\r\\nDone\\n"
                                          << 12.3;
    // In pieces, as a pipe may hand them over: only whole lines count.
    QTest::newRow("a line in two pieces")
        << "Pos:   2.0s\\r'; pause 200000; printf 'Pos:  4'; pause 200000; printf '.5s\\r" << 4.5;
    QTest::newRow("a line cut off at the end") << "Pos:   3.0s\\rPos:  99" << 3.0;
    QTest::newRow("no status at all") << "MEncoder 1.5\\n" << 0.0;
}

void TestRunner::theProgramsPositionIsKept() {
    QFETCH(QString, output);
    QFETCH(double, kept);
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    ShellProgram program(Pause + "printf '" + output + "'");
    LaunchRequest& request = program.request;
    request.progressFile = ::memfd_create("progress", MFD_CLOEXEC);
    QCOMPARE(RunToEnd(launcher, request), 0);
    double seconds = 0;
    ::pread(request.progressFile, &seconds, sizeof seconds, 0);
    ::close(request.progressFile);
    QCOMPARE(seconds, kept);
}

void TestRunner::completeAviCheck_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("complete");
    const QByteArray avi = MinimalAvi();
    QTest::newRow("minimal") << avi << true;
    QTest::newRow("cut short") << avi.left(avi.size() - 4) << false;
    QTest::newRow("longer than its header") << avi + "tail" << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no index") << QByteArray("RIFF\x10\0\0\0AVI LIST\x04\0\0\0movi", 24) << false;
    QTest::newRow("no movi list") << QByteArray("RIFF\x0c\0\0\0AVI idx1\0\0\0\0", 20) << false;
    QTest::newRow("not an AVI") << QByteArray("RIFF\x04\0\0\0WAVE", 12) << false;
    QTest::newRow("with an OpenDML extension")
        << avi + QByteArray("RIFF\x04\0\0\0AVIX", 12) << true;
}

void TestRunner::completeAviCheck() {
    QFETCH(QByteArray, content);
    QFETCH(bool, complete);
    TestFolder folder;
    const QString path = folder.makeFile("f.avi", content);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QCOMPARE(IsCompleteAvi(fd), complete);
    ::close(fd);
}

void TestRunner::aResultPast1GiBStatesItsWholeLength() {
    // The encoder's own result past 1 GiB (OpenDML): 11,000 frames, of which its main and
    // OpenDML headers state the 9,318 of the first part only.
    TestFolder folder;
    const QString big = folder.path("big.avi");
    QCOMPARE(QProcess::execute("/bin/sh",
                               {"-c",
                                "\"$1\" -v error -f lavfi -i "
                                "testsrc=size=320x240:rate=25:duration=440 -c:v rawvideo "
                                "-pix_fmt yuv420p -f nut - | \"$2\" -really-quiet - -demuxer "
                                "lavf -ovc copy -nosound -o \"$3\" >/dev/null 2>&1",
                                "sh", FFMPEG_EXECUTABLE, VELTRANO_PROGRAM_FOLDER "/mencoder", big}),
             0);
    QVERIFY(QFileInfo(big).size() > (qint64(1) << 30));
    // Each total frame count: the main header's, then the OpenDML header's.
    auto totals = [](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QList<quint64>();
        const QByteArray header = file.read(64 * 1024);
        const qsizetype main = header.indexOf("avih"), openDml = header.indexOf("dmlh");
        return QList<quint64>{LittleEndianAt(header, main + 8 + 16, 4),
                              LittleEndianAt(header, openDml + 8, 4)};
    };
    QCOMPARE(totals(big), QList<quint64>({9318, 9318}));

    ResultFixture fixture(folder.makeFolder("out"), "big.avi");
    ShellProgram program("cat \"$2\" > \"$1\"", {fixture.childPath(), SourcePath}, big);
    LaunchRequest& request = program.request;
    request.result = fixture.result;
    PosixProcessLauncher launcher(VELTRANO_PROGRAM_FOLDER "/veltrano-run");
    QCOMPARE(RunToEnd(launcher, request), 0);
    QFile::remove(big);
    const QString placed = folder.path("out/big.avi");
    QCOMPARE(totals(placed), QList<quint64>({11000, 11000}));
    QCOMPARE(ProbeDuration(placed), 440.0);
    QFile::remove(placed);
}

QTEST_MAIN(TestRunner)
#include "test_runner.moc"
