// SIGUSR1 asks veltrano-convert to finish the files under way and start no more: they are
// placed complete, the rest stay unconverted, and the batch ends with its summary, as a
// watch of a folder does; Ctrl-C still stops at once.
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {
// Six clips of some seconds' work each in in/.
QStringList MakeSixClips(const TestFolder& folder) {
    QStringList clips{folder.path("in/1.wmv")};
    MakeWithFfmpeg(clips.first(), {"-f", "lavfi", "-i", "testsrc2=duration=30:size=640x480:rate=25",
                                   "-c:v", "wmv2", "-q:v", "2"});
    for (int i = 2; i <= 6; ++i) {
        clips << folder.path(QStringLiteral("in/%1.wmv").arg(i));
        QFile::copy(clips.first(), clips.last());
    }
    return clips;
}
}  // namespace

class TestFinish : public QObject {
    Q_OBJECT
private slots:
    void theFilesUnderWayFinish_data();
    void theFilesUnderWayFinish();
};

void TestFinish::theFilesUnderWayFinish_data() {
    QTest::addColumn<bool>("watching");
    QTest::addColumn<QList<int>>("sent");  // sent once two encoders run, in turn
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("results");
    QTest::newRow("SIGUSR1") << false << QList<int>{SIGUSR1} << 0 << 2;
    QTest::newRow("a second SIGUSR1 asks nothing more")
        << false << QList<int>{SIGUSR1, SIGUSR1} << 0 << 2;
    QTest::newRow("Ctrl-C after it still stops at once")
        << false << QList<int>{SIGUSR1, SIGINT} << 130 << 0;
    QTest::newRow("a watched folder") << true << QList<int>{SIGUSR1} << 0 << 2;
}

void TestFinish::theFilesUnderWayFinish() {
    QFETCH(bool, watching);
    QFETCH(QList<int>, sent);
    QFETCH(int, exitCode);
    QFETCH(int, results);
    TestFolder folder;
    const QStringList clips = MakeSixClips(folder);
    const QString out = folder.makeFolder("out");
    QProcess convert;
    convert.start(Cli, QStringList{"-j", "2", "-o", out} +
                           (watching ? QStringList{"--watch", folder.path("in")} : clips));
    QVERIFY(convert.waitForStarted());
    // Its runners, which name their caller.
    const QString runners = QStringLiteral("--caller %1 ").arg(convert.processId());
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesNaming(runners).size(), 2, 60'000);
    for (const int signal : sent) ::kill(pid_t(convert.processId()), signal);
    QVERIFY(convert.waitForFinished(60'000));
    const QString err = QString::fromLocal8Bit(convert.readAllStandardError());
    QVERIFY2(convert.exitCode() == exitCode, qPrintable(err));
    const QStringList made = EntriesBelow(out);
    QCOMPARE(made.size(), results);
    for (const QString& result : made)
        QVERIFY2(IsCompleteAviFile(out + "/" + result), qPrintable(result));
    if (exitCode == 0)
        QVERIFY2(err.contains("2 converted, 0 failed; finished early: 4 not started"),
                 qPrintable(err));
    QVERIFY(ProcessesNaming(runners).isEmpty());
}

QTEST_MAIN(TestFinish)
#include "test_finish.moc"
