// Starting the window: its arguments and the settings it reads.
#include "WindowFixtures.h"
#include "window/app/StartArguments.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

class TestStart : public QObject {
    Q_OBJECT
private slots:
    void startArguments_data();
    void startArguments();
    void startWithMalformedSettingsReportsNothing();
    void settingsThatAreNoFileAreNeverOpened();
    void theProgramStartsBesideAFifoForSettings();
};

void TestStart::startArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("paths");
    using A = StartArguments::Action;
    QTest::newRow("none") << QStringList{} << int(A::Start) << QStringList{};
    QTest::newRow("file manager") << QStringList{"/v/a b.wmv", "/v/tree/"} << int(A::Start)
                                  << QStringList{"/v/a b.wmv", "/v/tree/"};
    QTest::newRow("relative") << QStringList{"clip.wmv", "../up"} << int(A::Start)
                              << QStringList{"/home/user/clip.wmv", "/home/user/../up"};
    QTest::newRow("dash names after --") << QStringList{"--", "-x.wmv", "--help"} << int(A::Start)
                                         << QStringList{"/home/user/-x.wmv", "/home/user/--help"};
    QTest::newRow("lone dash is a name")
        << QStringList{"-"} << int(A::Start) << QStringList{"/home/user/-"};
    QTest::newRow("help") << QStringList{"a.wmv", "--help"} << int(A::Help) << QStringList{};
    QTest::newRow("version") << QStringList{"--version"} << int(A::Version) << QStringList{};
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << int(A::UsageError) << QStringList{};
}

void TestStart::startArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QStringList, paths);
    const StartArguments start = StartArguments::parse(arguments, "/home/user");
    QCOMPARE(int(start.action), action);
    if (start.action == StartArguments::Action::Start) QCOMPARE(start.paths, paths);
    if (start.action == StartArguments::Action::UsageError)
        QCOMPARE(start.usageError, QString("unknown option '--frobnicate'"));
}

void TestStart::startWithMalformedSettingsReportsNothing() {
    TestWindow window;
    TestFolder::writeFile(window.settingsFile(), "[Veltrano]\n\"Text1=\n[x\nOption1=True\n");
    window.load();
    window.form->Option2->click();
    QCOMPARE(window.services.dialogs.errorReports(), QStringList());
}

void TestStart::settingsThatAreNoFileAreNeverOpened() {
    // A FIFO at the settings file: opening it would wait for a writer for ever.
    TestWindow window;
    QDir().mkpath(QFileInfo(window.settingsFile()).path());
    QVERIFY(::mkfifo(QFile::encodeName(window.settingsFile()).constData(), 0600) == 0);
    ::alarm(60);  // a hang ends the test run instead of stalling it
    window.load();
    ::alarm(0);
    // It starts with the defaults; its saves fail, and say so as a failed write does.
    QCOMPARE(window.form->Text1->text(), window.services.environment.desktop + "/");
    const QStringList reports = window.services.dialogs.errorReports();
    QVERIFY(!reports.isEmpty());
    for (const QString& report : reports) QVERIFY(report.startsWith("Permission denied"));
    QVERIFY(QFileInfo(window.settingsFile()).isFile() == false);  // still the FIFO
}

void TestStart::theProgramStartsBesideAFifoForSettings() {
    // The same, for the program as a user starts it: nothing on the way to the window may
    // open the file, not even to learn its name.
    TestFolder home;
    const QString settings = home.makeFolder(".config") + "/Quillmere.ini";
    QVERIFY(::mkfifo(QFile::encodeName(settings).constData(), 0600) == 0);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.remove("XDG_CONFIG_HOME");
    environment.insert("XDG_STATE_HOME", home.path() + "/state");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(VELTRANO_PROGRAM_FOLDER "/veltrano");
    QVERIFY(program.waitForStarted());
    // A reader waiting in open() lets a writer in at once; with none, a non-blocking open for
    // writing is refused (ENXIO).
    QTest::qWait(3000);
    const int writer = ::open(QFile::encodeName(settings).constData(), O_WRONLY | O_NONBLOCK);
    const int error = errno;
    if (writer >= 0) ::close(writer);
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished();
    QVERIFY2(writer < 0 && error == ENXIO, "the program waits on the FIFO");
}

QTEST_MAIN(TestStart)
#include "test_start.moc"
