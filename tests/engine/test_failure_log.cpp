// The failure log: small, private, rotated.
#include "Fixtures.h"
#include "engine/convert/FailureLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <thread>

class TestFailureLog : public QObject {
    Q_OBJECT
private slots:
    void failureLogStaysSmallAndPrivate();
    void failureLogRotationKeepsHistoryAndItsBound();
    void byDefaultEntriesGoToTheJournalWithTheirFields();
};

void TestFailureLog::failureLogStaysSmallAndPrivate() {
    TestFolder folder;
    const QString path = folder.path("state/veltrano/failures.log");
    FailureLog log(path, 1000);
    for (int i = 0; i < 100; ++i)
        log.record(QStringLiteral("/videos/clip %1\n\x1b[31mred.wmv").arg(i),
                   QStringLiteral("the encoder exited with code 1"),
                   {QStringLiteral("Exiting...")});
    // The newest entries, and one older copy; never more.
    QVERIFY(QFileInfo(path).size() <= 1000);
    QVERIFY(QFileInfo(path + ".1").size() <= 1000);
    QCOMPARE(QDir(folder.path("state/veltrano")).entryList(QDir::Files).size(), 2);
    QFile newest(path);
    QVERIFY(newest.open(QIODevice::ReadOnly));
    const QByteArray text = newest.readAll();
    QVERIFY(text.contains(
        "/videos/clip 99\\n\\e[31mred.wmv\n  the encoder exited with code 1\n  | Exiting...\n"));
    QVERIFY(!text.contains('\x1b'));
    QCOMPARE(QFileInfo(folder.path("state/veltrano")).permissions() & 0077, QFile::Permissions());

    // A link planted at its place is not written through.
    const QString victim = folder.makeFile("victim", "keep");
    QFile::remove(path);
    QVERIFY(QFile::link(victim, path));
    log.record(QStringLiteral("/videos/x.wmv"), QStringLiteral("reason"), {});
    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
}

void TestFailureLog::failureLogRotationKeepsHistoryAndItsBound() {
    TestFolder folder;
    const QString path = folder.path("state/veltrano/failures.log");
    constexpr qint64 Limit = 3000;
    const QStringList lines{QStringLiteral("Exiting...")};
    {
        // Two programs record at once: the older copy is always a log that was full, never
        // the other's fresh one moved over it.
        std::atomic<bool> running{true};
        std::atomic<qint64> smallest{Limit};
        std::thread watcher([&] {
            while (running) {
                const QFileInfo older(path + ".1");
                if (older.exists()) smallest = std::min<qint64>(smallest, older.size());
            }
        });
        auto writer = [&](int id) {
            FailureLog log(path, Limit);
            for (int i = 0; i < 3000; ++i)
                log.record(QStringLiteral("/videos/%1-%2.wmv").arg(id).arg(i),
                           QStringLiteral("the encoder exited with code 1"), lines);
        };
        std::thread first(writer, 1), second(writer, 2);
        first.join();
        second.join();
        running = false;
        watcher.join();
        QVERIFY2(smallest > Limit - 200, qPrintable(QString::number(smallest)));
    }
    {
        // A folder where the older copy goes: the log starts afresh and keeps its bound.
        QVERIFY(QFile::remove(path + ".1"));
        QVERIFY(QDir().mkpath(path + ".1/blocker"));
        FailureLog log(path, Limit);
        for (int i = 0; i < 500; ++i)
            log.record(QStringLiteral("/videos/%1.wmv").arg(i), QStringLiteral("failed"), lines);
        QVERIFY(QFileInfo(path).size() <= Limit);
        QVERIFY(QFileInfo(path + ".1").isDir());
    }
}

void TestFailureLog::byDefaultEntriesGoToTheJournalWithTheirFields() {
    if (::geteuid() != 0) QSKIP("a journal of the test's own needs a mount namespace (root)");
    // A source whose name holds a line break: its field stays whole, its message printable.
    QProcess journal;
    journal.start("unshare",
                  {"--mount", "--propagation", "private", JOURNAL_STAND_IN_EXECUTABLE,
                   "/v/two\nlines.wmv", "the encoder exited with code 1", "/out/two\nlines.avi"});
    QVERIFY(journal.waitForFinished(30'000));
    if (journal.exitCode() == 77) QSKIP("no mount namespace of the test's own here");
    QCOMPARE(journal.exitCode(), 0);
    const QByteArray entry = journal.readAllStandardOutput();
    for (const QByteArray& field :
         {QByteArray("SYSLOG_IDENTIFIER=veltrano\n"), QByteArray("PRIORITY=4\n"),
          // The message as a person reads it, the line break in the name escaped.
          QByteArray("MESSAGE\n"),
          QByteArray("/v/two\\nlines.wmv: the encoder exited with code 1\n  | last words\n"),
          QByteArray("VELTRANO_REASON=the encoder exited with code 1\n"),
          // Values with a line break travel with their length before them.
          QByteArray("VELTRANO_SOURCE\n") + QByteArray("\x10\0\0\0\0\0\0\0", 8) +
              "/v/two\nlines.wmv\n",
          QByteArray("VELTRANO_RESULT\n") + QByteArray("\x12\0\0\0\0\0\0\0", 8) +
              "/out/two\nlines.avi\n"})
        QVERIFY2(entry.contains(field), entry.constData());
}

QTEST_MAIN(TestFailureLog)
#include "test_failure_log.moc"
