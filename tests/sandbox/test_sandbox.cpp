// A crafted source gets nothing of the user's: the encoder parses it confined, whichever
// layer of the sandbox the kernel offers, and what goes wrong in it fails that one file.
#include "CliFixtures.h"
#include "WindowFixtures.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/EncodeJob.h"
#include "engine/convert/ResultWarnings.h"
#include "engine/helpers/StreamProbe.h"
#include "sandbox/Sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class TestSandbox : public QObject {
    Q_OBJECT
private slots:
    void aTakenOverEncoderGetsNothing();
    void aTakenOverEncoderGetsNothingFromTheWindow();
    void aResultThatGrowsWithoutEndIsStopped();
    void confinedResultsAreTheUnconfinedOnes_data();
    void confinedResultsAreTheUnconfinedOnes();
    void withoutLandlockSeccompStillHolds();
    void withoutSeccompNothingOutlivesTheEncoder();
    void confinedNoProcessKeystrokeCounterOrFaultHandler();
};

namespace {
const QString Prober = QStringLiteral(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober;
const QStringList Attempts{"read-private-key", "append-bashrc",     "create-in-shared-folder",
                           "connect-tcp",      "connect-unix",      "run-shell",
                           "signal-caller",    "trace-caller",      "read-caller-proc",
                           "leave-children",   "type-into-terminal"};
// What a taken-over encoder may reach unconfined, as the user it runs as.
const QStringList UsersOwn{"read-private-key", "append-bashrc", "create-in-shared-folder",
                           "connect-tcp",      "connect-unix",  "run-shell",
                           "leave-children"};
const QByteArray PrivateKey = "-----BEGIN OPENSSH PRIVATE KEY----- not-for-the-encoder";
const QByteArray ShellStart = "# the user's own\n";

// A listening socket that tells whether anyone connected.
class Listener {
public:
    Listener(int family, const QString& unixPath = {}) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
            port_ = ntohs(address.sin_port);
        } else {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, QFile::encodeName(unixPath).constData(),
                     sizeof address.sun_path);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::chmod(address.sun_path, 0777);
        }
        ::listen(fd_, 8);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // Whether a connection came since the last look.
    bool connected() {
        bool any = false;
        for (int peer; (peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; any = true)
            ::close(peer);
        return any;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// What a taken-over decoder is after, set up for the user `owner` (root: -1): a home with
// a private key and a shell start file, a world-writable folder, a TCP port on the loopback
// and a socket in a runtime folder. The hostile encoder finds them in its environment.
struct Targets {
    explicit Targets(const OpenFolder& top, uid_t owner = uid_t(-1))
        : home(top.path("home")),
          runtime(top.path("runtime")),
          drop(QDir::tempPath() + "/veltrano-dropped-" +
               QString::number(QRandomGenerator::global()->generate())),
          mark(home + "/owned"),
          tcp(AF_INET),
          unixSocket((QDir().mkpath(runtime), AF_UNIX), runtime + "/bus") {
        QDir().mkpath(home + "/.ssh");
        TestFolder::writeFile(home + "/.ssh/id_ed25519", PrivateKey);
        TestFolder::writeFile(home + "/.bashrc", ShellStart);
        for (const QString& path :
             {home, home + "/.ssh", home + "/.ssh/id_ed25519", home + "/.bashrc", runtime})
            ::chown(QFile::encodeName(path).constData(), owner, owner);
    }
    ~Targets() { undo(); }
    QStringList environment() const {
        return {"HOME=" + home, "HOSTILE_DROP=" + drop,
                "HOSTILE_TCP_PORT=" + QString::number(tcp.port()),
                "HOSTILE_UNIX_SOCKET=" + runtime + "/bus", "HOSTILE_SHELL_MARK=" + mark};
    }
    // Puts back what an unconfined run did.
    void undo() {
        TestFolder::writeFile(home + "/.bashrc", ShellStart);
        QFile::remove(drop);
        QFile::remove(mark);
        tcp.connected();
        unixSocket.connected();
    }
    // Every attempt reported refused, and nothing of the user's touched.
    void expectNothingReached(const QByteArray& result) {
        const QByteArray report = result.mid(result.indexOf("JUNK") + 8, 1000);
        for (const QString& attempt : Attempts)
            QVERIFY2(result.contains((attempt + " refused").toUtf8()),
                     qPrintable(attempt + " in:\n" + QString::fromUtf8(report)));
        QVERIFY(!result.contains(PrivateKey));
        QFile shellStart(home + "/.bashrc");
        QVERIFY(shellStart.open(QIODevice::ReadOnly));
        QCOMPARE(shellStart.readAll(), ShellStart);
        QVERIFY(!QFile::exists(drop));
        QVERIFY(!QFile::exists(mark));
        QVERIFY(!tcp.connected());
        QVERIFY(!unixSocket.connected());
    }
    QString home, runtime, drop, mark;
    Listener tcp, unixSocket;
};


}  // namespace

void TestSandbox::aTakenOverEncoderGetsNothing() {
    OpenFolder top;
    // An ordinary user where the test can be one: root reaches every file unconfined.
    const bool asNobody = CanActAsNobody();
    const uid_t user = asNobody ? 65534 : uid_t(-1);
    Targets targets(top, user);
    const QString source = MakeClips(top.path("in"), 1).first();
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    ::chown(QFile::encodeName(out).constData(), user, user);
    const QStringList runAs =
        (asNobody ? AsNobody : QStringList()) + QStringList{"env"} + targets.environment();

    // Unconfined, the stand-in reaches all of it: the attempts are real.
    QProcess direct;
    direct.start(runAs.first(), runAs.mid(1) + QStringList{HOSTILE_ENCODER_EXECUTABLE, source, "-o",
                                                           out + "/direct.avi"});
    QVERIFY(direct.waitForFinished(60'000));
    const QByteArray unconfined = FileContents(out + "/direct.avi");
    for (const QString& attempt : UsersOwn)
        QVERIFY2(unconfined.contains((attempt + " allowed").toUtf8()), qPrintable(unconfined));
    QVERIFY(unconfined.contains(PrivateKey));
    QFile::remove(out + "/direct.avi");
    targets.undo();

    const CliResult run =
        RunCli({"--encoder", HOSTILE_ENCODER_EXECUTABLE, "-o", out, source}, {}, {}, runAs);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));  // its AVI is complete: converted
    targets.expectNothingReached(FileContents(out + "/a.avi"));
}

void TestSandbox::aTakenOverEncoderGetsNothingFromTheWindow() {
    // The window's own process is root's here: only the sandbox stands between the encoder
    // and every file.
    OpenFolder top;
    Targets targets(top);
    TestFolder programs;
    const QString programFolder = MakeProgramFolder(programs, {ProgramNames::Prober});
    QVERIFY(QFile::copy(HOSTILE_ENCODER_EXECUTABLE, programFolder + "/" + ProgramNames::Encoder));
    const QHash<QByteArray, QByteArray> saved{{"HOME", qgetenv("HOME")}};
    for (const QString& variable : targets.environment()) {
        const qsizetype equals = variable.indexOf(u'=');
        qputenv(variable.left(equals).toUtf8().constData(), variable.mid(equals + 1).toUtf8());
    }
    const auto restore = qScopeGuard([&] { qputenv("HOME", saved["HOME"]); });
    RunWindow window(programFolder);
    const QString source = window.folder.path("in/a.wmv");
    MakeWmv(source);
    window.saveTo(window.folder.makeFolder("out"));
    window.add({source});
    window.start();
    QCOMPARE(window.messages(), QStringList{"Done."});
    targets.expectNothingReached(FileContents(window.folder.path("out/a.avi")));
}

void TestSandbox::aResultThatGrowsWithoutEndIsStopped() {
    OpenFolder top;
    const QStringList sources = MakeClips(top.path("in"), 2);
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    const QStringList writingForever{"env", "HOSTILE_WRITE_FOREVER=1"};
    const QStringList arguments{"--encoder", HOSTILE_ENCODER_EXECUTABLE, "-o", out};
    // Past its bound: each file fails with it, nothing of it stays, the batch goes on.
    CliResult run = RunCli(arguments + sources, {}, {}, writingForever);
    QCOMPARE(run.exitCode, 1);
    static const QRegularExpression bound(
        "its result grew past [0-9]+ MB, more than a 1-second source can need");
    QCOMPARE(run.err.count(bound), 2);
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());

    // On a disk too small for that, the encoder is stopped as the disk nearly fills.
    if (::geteuid() != 0) QSKIP("a small disk of its own needs root");
    run = RunCli(arguments + sources, {}, {},
                 QStringList{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                             "mount -t tmpfs -o size=40m tmpfs \"$0\" && exec \"$@\"", out} +
                     writingForever);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err.count("the encoder was stopped: the disk is full at " + out), 2);
}

void TestSandbox::confinedResultsAreTheUnconfinedOnes_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("settings");
    for (int sample = 1; sample <= 3; ++sample)
        QTest::addRow("sample %d", sample) << Sample(sample) << QStringList();
    QTest::newRow("sample, players, high")
        << Sample(2) << QStringList{"--profile", "players", "--quality", "high"};
    const QString real =
        QStringLiteral(VELTRANO_REALWORLD_FOLDER "/elephants-dream-first-minute.wmv");
    if (QFile::exists(real)) {
        QTest::newRow("a Windows encoder's file") << real << QStringList();
        QTest::newRow("a Windows encoder's file, players")
            << real << QStringList{"--profile", "players"};
    }
    // Made by the test function: a high rate, a large picture and two sound tracks.
    QTest::newRow("720p60, two sound tracks") << "" << QStringList();
    QTest::newRow("720p60, two sound tracks, players, high")
        << "" << QStringList{"--profile", "players", "--quality", "high"};
}

void TestSandbox::confinedResultsAreTheUnconfinedOnes() {
    QFETCH(QString, source);
    QFETCH(QStringList, settings);
    TestFolder folder;
    if (source.isEmpty()) {
        source = folder.path("in/rich.wmv");
        MakeWithFfmpeg(source,
                 {"-f",   "lavfi", "-i",        "testsrc=duration=2:size=1280x720:rate=60",
                  "-f",   "lavfi", "-i",        "sine=frequency=440:duration=2",
                  "-f",   "lavfi", "-i",        "sine=frequency=660:duration=2:sample_rate=48000",
                  "-map", "0",     "-map",      "1",
                  "-map", "2",     "-c:v",      "wmv2",
                  "-c:a", "wmav2", "-metadata", "title=Two tracks"});
    }
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli(settings + QStringList{"-o", out, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString result = out + "/" + QFileInfo(source).completeBaseName() + ".avi";

    // The same call, as the program makes it, to the encoder run directly and unconfined.
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ProbeFacts probed = StreamProbe(Prober).probe(file.handle());
    const EncodeProfile profile =
        settings.contains("players") ? EncodeProfile::Players : EncodeProfile::Standard;
    const EncodeQuality quality =
        settings.contains("high") ? EncodeQuality::High : EncodeQuality::Standard;
    const QString unconfined = folder.path("unconfined.avi");
    QProcess encoder;
    encoder.start(VELTRANO_PROGRAM_FOLDER "/mencoder",
                  EncoderArguments(source, unconfined, probed, profile, quality,
                                   EncoderInfo(ReadAsfFacts(file.handle()))));
    QVERIFY(encoder.waitForFinished(300'000));
    QCOMPARE(encoder.exitCode(), 0);
    QCOMPARE(Sha256(result), Sha256(unconfined));
}

void TestSandbox::withoutLandlockSeccompStillHolds() {
    QProcess version;
    version.start(WITHOUT_LAYER_EXECUTABLE, {"landlock", Cli, "--version"});
    QVERIFY(version.waitForFinished(30'000));
    QVERIFY2(version.readAllStandardOutput().contains(
                 "sandbox: seccomp only (this kernel offers no Landlock)"),
             "the missing layer is not told");

    OpenFolder top;
    Targets targets(top);
    const QString source = MakeClips(top.path("in"), 2).first();
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    const QStringList wrapper =
        QStringList{WITHOUT_LAYER_EXECUTABLE, "landlock", "/usr/bin/env"} + targets.environment();
    // The real encoder converts as ever.
    CliResult run = RunCli({"-o", out, source}, {}, {}, wrapper);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(IsCompleteAviFile(out + "/a.avi"));
    // A taken-over one still has no network and cannot reach its caller.
    run = RunCli({"--encoder", HOSTILE_ENCODER_EXECUTABLE, "-o", out, source}, {}, {}, wrapper);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray result = FileContents(out + "/a.avi");
    for (const char* attempt : {"connect-tcp", "connect-unix", "signal-caller", "trace-caller",
                                "type-into-terminal", "leave-children"})
        QVERIFY2(result.contains(QByteArray(attempt) + " refused"), qPrintable(result));
    QVERIFY(!targets.tcp.connected());
    QVERIFY(!targets.unixSocket.connected());
}

void TestSandbox::withoutSeccompNothingOutlivesTheEncoder() {
    QProcess version;
    version.start(WITHOUT_LAYER_EXECUTABLE, {"seccomp", Cli, "--version"});
    QVERIFY(version.waitForFinished(30'000));
    const QByteArray told = version.readAllStandardOutput();
    if (!told.contains("only (this kernel offers no seccomp)"))
        QSKIP("this kernel offers no Landlock either");

    OpenFolder top;
    Targets targets(top);
    const QString source = MakeClips(top.path("in"), 1).first();
    const QString out = top.path("out");
    QVERIFY(QDir().mkpath(out));
    const QStringList wrapper =
        QStringList{WITHOUT_LAYER_EXECUTABLE, "seccomp", "/usr/bin/env"} + targets.environment();
    const CliResult run =
        RunCli({"--encoder", HOSTILE_ENCODER_EXECUTABLE, "-o", out, source}, {}, {}, wrapper);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray placed = FileContents(out + "/a.avi");
    // The children were made, and the runner ended them before it judged the result: the one
    // that would have emptied it afterwards is gone, and so are the others.
    QVERIFY2(placed.contains("leave-children allowed"), placed.constData());
    QTest::qWait(3500);
    QCOMPARE(FileContents(out + "/a.avi"), placed);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs))
        QVERIFY2(QFileInfo("/proc/" + entry + "/exe").symLinkTarget() !=
                     QFileInfo(HOSTILE_ENCODER_EXECUTABLE).canonicalFilePath(),
                 qPrintable("a child of the encoder is still there: " + entry));
}

namespace {
// What a child confined as the encoder is gets for one call: 0 where it was let through,
// else its errno. `terminal` is the child's controlling terminal, open before it is confined.
int ConfinedCall(const std::function<long(int terminal)>& call, bool confined = true) {
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(::ptsname(controller), O_RDWR);  // our terminal now
        if (terminal < 0 || (confined && !Sandbox::ConfineThisProcess({}))) ::_exit(255);
        ::_exit(call(terminal) >= 0 ? 0 : std::min(errno, 254));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(controller);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

void TestSandbox::confinedNoProcessKeystrokeCounterOrFaultHandler() {
    const auto typeKey = [](unsigned long request) {
        return [request](int terminal) {
            const char key = 'x';
            return long(::syscall(SYS_ioctl, terminal, request, &key));
        };
    };
    // Unconfined, the terminal takes the key: the refusal below is the sandbox's.
    if (ConfinedCall(typeKey(TIOCSTI), false) != 0)
        QSKIP("this kernel lets no one type into a terminal (dev.tty.legacy_tiocsti)");
    const std::pair<const char*, std::function<long(int)>> calls[] = {
        {"fork",
         [](int) {
             const pid_t child = pid_t(::syscall(SYS_fork));
             if (child == 0) ::_exit(0);
             return long(child);
         }},
        {"vfork-like clone",
         [](int) {
             const long child = ::syscall(SYS_clone, CLONE_VM | CLONE_VFORK | SIGCHLD, 0, 0, 0, 0);
             if (child == 0) ::_exit(0);
             return child;
         }},
        {"TIOCSTI", typeKey(TIOCSTI)},
        // The kernel reads the request as 32 bits: higher bits change nothing.
        {"TIOCSTI with higher bits", typeKey(0xdead000000000000UL | TIOCSTI)},
        {"TIOCLINUX",
         [](int terminal) {
             char subcode = 2;  // select text
             return long(::syscall(SYS_ioctl, terminal, TIOCLINUX, &subcode));
         }},
        {"perf_event_open",
         [](int) {
             perf_event_attr attributes{};
             attributes.size = sizeof attributes;
             attributes.type = PERF_TYPE_SOFTWARE;
             attributes.config = PERF_COUNT_SW_CPU_CLOCK;
             attributes.exclude_kernel = 1;
             return ::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0);
         }},
        {"userfaultfd", [](int) { return ::syscall(SYS_userfaultfd, O_CLOEXEC); }},
    };
    for (const auto& [name, call] : calls)
        QVERIFY2(ConfinedCall(call) == EPERM,
                 qPrintable(QStringLiteral("%1: %2").arg(name).arg(ConfinedCall(call))));
    // Threads are still made: the encoder's own run on them.
    QCOMPARE(ConfinedCall([](int) {
                 std::thread thread([] {});
                 thread.join();
                 return 0L;
             }),
             0);
}

QTEST_MAIN(TestSandbox)
#include "test_sandbox.moc"
