// The user's command after each result (--after-each): run once per result, after it is
// complete, its words split as a shell would and never run through one; a command that
// fails is a warning, one that hangs ends with Ctrl-C.
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

class TestAfterEach : public QObject {
    Q_OBJECT
private slots:
    void theCommandSeesEachCompleteResultOnce();
    void aCommandThatFailsIsAWarning_data();
    void aCommandThatFailsIsAWarning();
    void aCommandThatHangsEndsWithCtrlC();
};

void TestAfterEach::theCommandSeesEachCompleteResultOnce() {
    TestFolder folder;
    // A name a shell would take for more than a name.
    const QString odd = folder.path("in/it's \"$(touch pwned)\" x.wmv");
    QStringList sources = MakeClips(folder.path("in"), 3);
    QVERIFY(QFile::copy(sources.first(), odd));
    sources << odd;
    const QString out = folder.makeFolder("out"), copies = folder.makeFolder("copies");
    const QString log = folder.path("log");
    const CliResult run =
        RunCli(QStringList{"-q", "-j", "2", "-o", out, "--after-each",
                           "sh -c 'echo \"$1\" >> \"$2\" && cp \"$1\" \"$3\"/' sh {result} '" +
                               log + "' " + copies} +
                   sources,
               {}, folder.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QStringList told = QString::fromUtf8(FileContents(log)).split(u'\n', Qt::SkipEmptyParts);
    told.sort();
    QStringList results;
    for (const QString& result : EntriesBelow(out)) results << out + "/" + result;
    QCOMPARE(told, results);
    // Each copy the command made is the whole result.
    for (const QString& result : EntriesBelow(out))
        QCOMPARE(Sha256(copies + "/" + result), Sha256(out + "/" + result));
    QVERIFY(!QFile::exists(folder.path("pwned")));
}

void TestAfterEach::aCommandThatFailsIsAWarning_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("warning");
    QTest::newRow("exits with 3") << "sh -c 'exit 3'"
                                  << "the command after it (sh -c exit 3) exited with 3";
    QTest::newRow("cannot start") << "/nonexistent/program {result}"
                                  << "could not start: No such file or directory";
}

void TestAfterEach::aCommandThatFailsIsAWarning() {
    QFETCH(QString, command);
    QFETCH(QString, warning);
    TestFolder folder;
    const QStringList sources = MakeClips(folder.path("in"), 2);
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli(QStringList{"-o", out, "--after-each", command} + sources);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.err.count(warning), 2);  // a line for each file
    QVERIFY2(run.err.contains("2 converted"), qPrintable(run.err));
}

void TestAfterEach::aCommandThatHangsEndsWithCtrlC() {
    TestFolder folder;
    const QStringList sources = MakeClips(folder.path("in"), 1);
    const QString out = folder.makeFolder("out");
    // Its own marker, to find it by.
    const QString marker = folder.path("hangs");
    QProcess convert;
    convert.start(Cli,
                  QStringList{"-o", out, "--after-each", "sh -c 'sleep 100' " + marker} + sources);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesNaming(marker).isEmpty(), 30'000);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += convert.readAllStandardError()).contains("waiting at most 60 s"), 10'000);
    ::kill(pid_t(convert.processId()), SIGINT);
    QVERIFY(convert.waitForFinished(10'000));
    QCOMPARE(convert.exitCode(), 130);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesNaming(marker), QStringList(), 5'000);
    QVERIFY(IsCompleteAviFile(out + "/a.avi"));  // the result stays
}

QTEST_MAIN(TestAfterEach)
#include "test_after_each.moc"
