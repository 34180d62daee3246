// Long batches on a desktop: the computer kept awake, the dock's progress, a notification
// when the batch ends unseen. On private buses of its own, with python3-dbusmock's logind
// and notification daemon standing in for the system's.
#include "CliFixtures.h"
#include "WindowFixtures.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include "engine/desktop/BusProbe.h"
#include "window/convert/RunControls.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <memory>
#include <optional>

namespace {
const QString Python = QStringLiteral("/usr/bin/python3");  // Debian's, with dbusmock

// A bus of our own, for as long as the suite runs.
struct PrivateBus {
    PrivateBus() {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (daemon.waitForReadyRead(10'000)) address = daemon.readLine().trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
    QProcess daemon;
    QByteArray address;
};

// The sleep inhibitors logind lists: "WHAT WHO WHY MODE" each.
QStringList Inhibitors() {
    const QDBusMessage answer = QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "ListInhibitors"));
    QStringList listed;
    if (answer.type() != QDBusMessage::ReplyMessage) return {"no answer"};
    const QDBusArgument list = answer.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint user, pid;
        list.beginStructure();
        list >> what >> who >> why >> mode >> user >> pid;
        list.endStructure();
        listed.append(QStringList{what, who, why, mode}.join(u' '));
    }
    list.endArray();
    return listed;
}

// The calls of `method` a dbusmock stand-in on `bus` took, with their arguments; none when
// it does not answer.
std::optional<QList<QVariantList>> MockCalls(const QDBusConnection& bus, const QString& service,
                                             const QString& path, const QString& method) {
    const QDBusMessage answer = bus.call(
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", "GetMethodCalls")
        << method);
    if (answer.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    QList<QVariantList> taken;
    const QDBusArgument calls = answer.arguments().first().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        qulonglong time;
        QVariantList arguments;
        calls.beginStructure();
        calls >> time >> arguments;
        calls.endStructure();
        taken.append(arguments);
    }
    calls.endArray();
    return taken;
}

// The notifications the daemon was asked for: their bodies.
QStringList Notified() {
    const auto calls = MockCalls(QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                                 "/org/freedesktop/Notifications", "Notify");
    if (!calls) return {"no answer"};
    QStringList bodies;
    for (const QVariantList& arguments : *calls)
        bodies.append(arguments.value(4).toString());  // app, replaces, icon, summary, body
    return bodies;
}
}  // namespace

// Receives the launcher entry's updates the run sends on the session bus.
class LauncherEntryWatch : public QObject {
    Q_OBJECT
public:
    QStringList updates;  // "progress visible count" each
public slots:
    void update(const QString& application, const QVariantMap& properties) {
        updates.append(QStringLiteral("%1 %2 %3 %4")
                           .arg(application)
                           .arg(properties.value("progress").toDouble(), 0, 'f', 2)
                           .arg(properties.value("progress-visible").toBool())
                           .arg(properties.value("count").toLongLong()));
    }
};

class TestDesktopSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void theCommandLineKeepsTheComputerAwake();
    void theWindowKeepsItAwakeAndTellsTheDesktop();
    void aBusIsAskedWhetherItAnswersWithinItsTime();
    void whenDoneTheComputerSuspendsOrPowersOffUnlessCancelled();
    void whenDoneBelongsToItsBatch();

private:
    std::unique_ptr<PrivateBus> system_, session_;
    QProcess logind_, notifications_;
};

void TestDesktopSession::initTestCase() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
        QProcess::execute(Python, {"-c", "import dbusmock"}) != 0)
        QSKIP("needs dbus-daemon and python3-dbusmock");
    system_ = std::make_unique<PrivateBus>();
    session_ = std::make_unique<PrivateBus>();
    QVERIFY(!system_->address.isEmpty() && !session_->address.isEmpty());
    // Before the first connection: QtDBus reads these once.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", system_->address);
    qputenv("DBUS_SESSION_BUS_ADDRESS", session_->address);
    logind_.start(Python, {"-m", "dbusmock", "--system", "--template", "logind"});
    notifications_.start(Python, {"-m", "dbusmock", "--template", "notification_daemon"});
    QTRY_VERIFY_WITH_TIMEOUT(
        QDBusConnection::systemBus().interface()->isServiceRegistered("org.freedesktop.login1"),
        20'000);
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 "org.freedesktop.Notifications"),
                             20'000);
}

void TestDesktopSession::cleanupTestCase() {
    for (QProcess* mock : {&logind_, &notifications_}) {
        mock->kill();
        mock->waitForFinished();
    }
}

void TestDesktopSession::theCommandLineKeepsTheComputerAwake() {
    OpenFolder folder;
    const QString clip = folder.path("in/long.wmv");
    MakeWmv(clip, 20);
    const QString out = folder.path("out");
    QDir().mkpath(out);
    const QString held = "sleep:idle Veltrano Converting 1 video block";
    QCOMPARE(Inhibitors(), QStringList());

    for (const char* ending : {"ends", "killed"}) {
        QProcess run;
        run.start(Cli, {"-o", out, clip});
        QTRY_COMPARE_WITH_TIMEOUT(Inhibitors(), QStringList{held}, 20'000);
        if (QByteArray(ending) == "killed") {
            ::kill(pid_t(run.processId()), SIGKILL);
        } else {
            QVERIFY(run.waitForFinished(120'000));
            QCOMPARE(run.exitCode(), 0);
            QVERIFY(!run.readAllStandardError().contains("awake"));
        }
        run.waitForFinished();
        // Released with its descriptor: by the program, or by the kernel as it dies.
        QTRY_COMPARE_WITH_TIMEOUT(Inhibitors(), QStringList(), 10'000);
    }

    // --no-inhibit holds nothing at all.
    QProcess unheld;
    unheld.start(Cli, {"--no-inhibit", "-o", out, clip});
    QStringList seen;
    while (!unheld.waitForFinished(50)) seen += Inhibitors();
    QCOMPARE(unheld.exitCode(), 0);
    QCOMPARE(seen, QStringList());
}

void TestDesktopSession::theWindowKeepsItAwakeAndTellsTheDesktop() {
    LauncherEntryWatch watch;
    QVERIFY(QDBusConnection::sessionBus().connect(QString(), QString(),
                                                  "com.canonical.Unity.LauncherEntry", "Update",
                                                  &watch, SLOT(update(QString, QVariantMap))));
    for (const bool active : {false, true}) {
        QtShell shell;  // the desktop's, not the double
        RunWindow window(VELTRANO_PROGRAM_FOLDER, true, &shell);
        shell.setWindow(window.form.get());
        // The user is in the window, or in another program's.
        QWidget elsewhere;
        window.form->show();
        elsewhere.show();
        QWidget* const focused = active ? static_cast<QWidget*>(window.form.get()) : &elsewhere;
        focused->activateWindow();
        QTRY_VERIFY(focused->isActiveWindow());
        QCOMPARE(window.form->isActiveWindow(), active);
        ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
        encoder.script = {3, 0, 0, true};
        QStringList inhibitorsDuringRun;
        encoder.onWait = [&](int) {
            if (inhibitorsDuringRun.isEmpty()) inhibitorsDuringRun = Inhibitors();
        };
        const QStringList rows{window.folder.makeFile("in/a.wmv"),
                               window.folder.makeFile("in/b.wmv")};
        window.saveTo(window.folder.makeFolder("out"));
        window.add(rows);
        const qsizetype notifiedBefore = Notified().size();
        watch.updates.clear();
        window.start();
        QCOMPARE(inhibitorsDuringRun, QStringList{"sleep:idle Veltrano Converting 2 videos block"});
        QTRY_COMPARE(Inhibitors(), QStringList());
        // The dock: rising progress with the files left, then cleared.
        const QString entry = "application://example.quillmere.Veltrano.desktop";
        QTRY_COMPARE(watch.updates,
                     QStringList({entry + " 0.00 1 2", entry + " 0.50 1 1", entry + " 0.00 0 0"}));
        // A notification only when the window was not the active one.
        if (active) {
            QTest::qWait(500);
            QCOMPARE(Notified().size(), notifiedBefore);
        } else {
            QTRY_COMPARE(Notified().size(), notifiedBefore + 1);
            QCOMPARE(Notified().last(), QString("2 converted, 0 failed"));
            // Clicked, it brings the window forward. The daemon's first notification is 1.
            QDBusMessage click = QDBusMessage::createMethodCall(
                "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.DBus.Mock", "EmitSignal");
            click << QString("org.freedesktop.Notifications") << QString("ActionInvoked")
                  << QString("us") << QVariantList{QVariant::fromValue(1u), QString("default")};
            QCOMPARE(QDBusConnection::sessionBus().call(click).type(), QDBusMessage::ReplyMessage);
            QTRY_VERIFY(window.form->isActiveWindow());
        }
        QCOMPARE(window.messages(), QStringList{"Done."});
    }
}

void TestDesktopSession::aBusIsAskedWhetherItAnswersWithinItsTime() {
    // A socket listened on and never read accepts connections and says nothing, as a hung
    // bus daemon does.
    TestFolder folder;
    const QByteArray silentPath = QFile::encodeName(folder.path("silent"));
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, silentPath.constData(), size_t(silentPath.size()));
    QVERIFY(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(silent, 16) == 0);
    struct Row {
        QByteArray address;
        bool answers;
    };
    const QByteArray missing = QFile::encodeName(folder.path("none"));
    for (const Row& row : {Row{system_->address, true}, Row{"unix:path=" + silentPath, false},
                           Row{"unix:path=" + missing, false},
                           // the first that takes the connection is the bus
                           Row{"unix:path=" + missing + ";" + session_->address, true},
                           Row{"unix:path=" + silentPath + ";" + session_->address, false},
                           // escapes undone
                           Row{"unix:path=" + QByteArray(silentPath).replace("/", "%2f"), false},
                           // what QtDBus reaches by itself is left to it
                           Row{"tcp:host=localhost,port=1", true}}) {
        QElapsedTimer took;
        took.start();
        QCOMPARE(BusAnswersAt(row.address, 1000), row.answers);
        QVERIFY2(took.elapsed() < 1500, row.address.constData());
    }
    ::close(silent);
}

namespace {
// A call to the logind stand-in on the system bus's mock interface.
QDBusMessage LogindMock(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call);
}

// How often logind was asked for `method` since its calls were last cleared; -1: no answer.
int LogindCalls(const QString& method) {
    const auto calls = MockCalls(QDBusConnection::systemBus(), "org.freedesktop.login1",
                                 "/org/freedesktop/login1", method);
    return calls ? int(calls->size()) : -1;
}
}  // namespace

void TestDesktopSession::whenDoneTheComputerSuspendsOrPowersOffUnlessCancelled() {
    struct Case {
        QString chosen;  // in the progress bar's "When Done" menu; empty: none chosen
        bool cancelled;
        QString asked;     // of logind; empty: nothing
        QString notified;  // the countdown's notification and what follows it
    };
    // logind refuses to suspend without a password, as it does for a user not at the seat.
    QCOMPARE(LogindMock("AddMethod",
                        {"org.freedesktop.login1.Manager", "Suspend", "b", "",
                         "raise dbus.exceptions.DBusException('Interactive authentication "
                         "required.', name='org.freedesktop.DBus.Error.InteractiveAuthorization"
                         "Required')"})
                 .type(),
             QDBusMessage::ReplyMessage);
    const QList<Case> cases{
        {"Power Off", false, "PowerOff", "Veltrano will power off the computer in 1 seconds"},
        {"Power Off", true, "", "Veltrano will power off the computer in 1 seconds"},
        {"Do Nothing", false, "", ""},
        {"", false, "", ""},
        {"Suspend", false, "Suspend",
         "Veltrano will suspend the computer in 1 seconds|Veltrano could not suspend the "
         "computer: this needs a password"},
    };
    for (const Case& c : cases) {
        const QString context = c.chosen + (c.cancelled ? ", cancelled" : "");
        QCOMPARE(LogindMock("ClearCalls").type(), QDBusMessage::ReplyMessage);
        QtShell shell;
        shell.setCountdownSeconds(1);
        RunWindow window(VELTRANO_PROGRAM_FOLDER, true, &shell);
        window.form->show();
        window.form->activateWindow();  // no batch-ended notification
        ScriptedProcessLauncher& encoder = window.services.scriptedProcesses;
        encoder.script = {3, 0, 0, true};
        QStringList offered;
        encoder.onWait = [&](int) {
            QMenu* menu = window.form->runControls().menuNow();
            if (!offered.isEmpty() || !menu) return;
            for (QAction* entry : menu->actions())
                if (entry->text() == "When Done")
                    for (QAction* choice : entry->menu()->actions()) {
                        offered << choice->text() + (choice->isChecked() ? "*" : "");
                        if (choice->text() == c.chosen) choice->trigger();
                    }
        };
        window.saveTo(window.folder.makeFolder("out"));
        window.add({window.folder.makeFile("in/a.wmv")});
        const qsizetype notifiedBefore = Notified().size();
        window.start();
        QCOMPARE(window.messages(), QStringList{"Done."});
        // Each run starts with nothing to do; the computer may sleep once it is done.
        QCOMPARE(offered, QStringList({"Do Nothing*", "Suspend", "Power Off"}));
        QCOMPARE(Inhibitors(), QStringList());
        if (c.cancelled) {
            QTRY_COMPARE(Notified().size(), notifiedBefore + 1);
            // The notification's number is the daemon's count of them.
            QDBusMessage cancel = QDBusMessage::createMethodCall(
                "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.DBus.Mock", "EmitSignal");
            cancel << QString("org.freedesktop.Notifications") << QString("ActionInvoked")
                   << QString("us")
                   << QVariantList{QVariant::fromValue(uint(Notified().size())), QString("cancel")};
            QCOMPARE(QDBusConnection::sessionBus().call(cancel).type(), QDBusMessage::ReplyMessage);
        }
        QTest::qWait(2000);  // past the countdown
        for (const QString method : {"Suspend", "PowerOff"})
            QVERIFY2(LogindCalls(method) == (method == c.asked ? 1 : 0),
                     qPrintable(context + ": " + method));
        const QStringList notified = Notified().mid(notifiedBefore);
        QCOMPARE(notified.join(u'|'), c.notified);
    }
}

namespace {
// The notifications withdrawn, by number.
QList<uint> Withdrawn() {
    const auto calls = MockCalls(QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                                 "/org/freedesktop/Notifications", "CloseNotification");
    QList<uint> numbers;
    for (const QVariantList& arguments : calls.value_or(QList<QVariantList>()))
        numbers.append(arguments.value(0).toUInt());
    return numbers;
}
}  // namespace

void TestDesktopSession::whenDoneBelongsToItsBatch() {
    // What ends a countdown before its time: a new batch started at once, or the window
    // closed.
    for (const bool closed : {false, true}) {
        QCOMPARE(LogindMock("ClearCalls").type(), QDBusMessage::ReplyMessage);
        QtShell shell;
        shell.setCountdownSeconds(2);
        RunWindow window(VELTRANO_PROGRAM_FOLDER, true, &shell);
        window.form->show();
        window.form->activateWindow();
        window.services.scriptedProcesses.script = {3, 0, 0, true};
        bool chosen = false;
        window.services.scriptedProcesses.onWait = [&](int) {
            QMenu* menu = window.form->runControls().menuNow();
            if (chosen || !menu) return;
            for (QAction* entry : menu->actions())
                if (entry->text() == "When Done")
                    for (QAction* choice : entry->menu()->actions())
                        if (choice->text() == "Power Off") choice->trigger();
            chosen = true;
        };
        window.saveTo(window.folder.makeFolder("out"));
        window.add({window.folder.makeFile("in/a.wmv")});
        const qsizetype notifiedBefore = Notified().size();
        window.start();
        QCOMPARE(window.messages(), QStringList{"Done."});
        // The countdown stays until answered, so that its Cancel stays within reach.
        QTRY_COMPARE(Notified().size(), notifiedBefore + 1);
        const auto notify =
            MockCalls(QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                      "/org/freedesktop/Notifications", "Notify")
                ->last();
        const QVariantMap hints = qdbus_cast<QVariantMap>(notify.value(6));
        QCOMPARE(hints.value("urgency").toUInt(), 2u);
        QCOMPARE(hints.value("resident").toBool(), true);
        QCOMPARE(notify.value(7).toInt(), 0);
        const uint countdown = uint(notifiedBefore + 1);  // the daemon numbers them from 1
        QTest::qWait(200);                                // its number has come back
        if (closed) {
            window.form->close();
        } else {
            chosen = true;  // the next batch chooses nothing
            window.start();
            QCOMPARE(window.messages(), QStringList({"Done.", "Done."}));
        }
        QTRY_VERIFY2(Withdrawn().contains(countdown), closed ? "closed" : "started again");
        QTest::qWait(2500);  // past the countdown
        QCOMPARE(LogindCalls("PowerOff"), 0);
    }
}

QTEST_MAIN(TestDesktopSession)
#include "test_desktop_session.moc"
