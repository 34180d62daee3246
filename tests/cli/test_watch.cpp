// veltrano-convert --watch: what comes into a folder is converted once it is complete, each
// file once per change, until the program is stopped.
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {
// The watch running over `inbox`, results into `out`.
struct Watch {
    Watch(const QString& inbox, const QString& out) {
        program.start(Cli, {"--no-inhibit", "-j2", "--watch", inbox, "-o", out});
        program.waitForStarted();
    }
    // Stops it as systemd does, and answers its exit code.
    int stop() {
        ::kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished(30'000);
        err += QString::fromUtf8(program.readAllStandardError());
        return program.exitCode();
    }
    // How many lines name `name` as converted / as failed.
    int told(const QString& what, const QString& name) {
        err += QString::fromUtf8(program.readAllStandardError());
        return int(err.count(
            QRegularExpression(what + ": [^\\n]*/" + QRegularExpression::escape(name) + "\\b")));
    }
    QProcess program;
    QString err;
};

// `bytes` written to `path` in `pieces`, `pause` milliseconds apart, the file open all along.
void WriteSlowly(const QString& path, const QByteArray& bytes, int pieces, int pause) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qsizetype piece = bytes.size() / pieces + 1;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        file.write(bytes.mid(at, piece));
        file.flush();
        QThread::msleep(pause);
    }
}
}  // namespace

class TestWatch : public QObject {
    Q_OBJECT
private slots:
    void whatComesInIsConvertedOnceComplete();
    void aStopMidEncodeLeavesNothing();
    void aBusyFolderCostsNoMoreThanAQuietOne();
};

void TestWatch::whatComesInIsConvertedOnceComplete() {
    TestFolder folder;
    const QString inbox = folder.makeFolder("inbox"), out = folder.makeFolder("out");
    const QString clip = folder.path("clip.wmv");
    MakeWmv(clip, 3);
    QFile original(clip);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    QVERIFY(QFile::copy(clip, inbox + "/before.wmv"));  // there before the watch starts
    Watch watch(inbox, out);

    // Written over four seconds; moved in whole; written halfway, closed, then completed;
    // no video at all; a burst of 50.
    WriteSlowly(inbox + "/slow.wmv", bytes, 8, 500);
    QVERIFY(QFile::copy(clip, folder.path("moved.wmv")));
    QVERIFY(QFile::rename(folder.path("moved.wmv"), inbox + "/moved.wmv"));
    TestFolder::writeFile(inbox + "/partial.wmv", bytes.left(bytes.size() / 2));
    QThread::msleep(1000);
    QFile partial(inbox + "/partial.wmv");
    QVERIFY(partial.open(QIODevice::Append));
    partial.write(bytes.mid(bytes.size() / 2));
    partial.close();
    TestFolder::writeFile(inbox + "/novideo.wmv", "no video here");
    QStringList burst;
    for (int i = 0; i < 50; ++i) {
        burst << QString("burst%1.wmv").arg(i, 2, 10, QChar('0'));
        QVERIFY(QFile::copy(clip, inbox + "/" + burst.last()));
    }
    const QStringList converted =
        QStringList{"before.wmv", "slow.wmv", "moved.wmv", "partial.wmv"} + burst;
    QElapsedTimer waited;
    waited.start();
    auto allTold = [&] {
        for (const QString& name : converted)
            if (watch.told("converted", name) == 0) return false;
        return watch.told("failed", "novideo.wmv") > 0;
    };
    while (!allTold() && waited.elapsed() < 120'000) QTest::qWait(200);
    QTest::qWait(4000);  // longer than a file takes to settle: nothing is taken again
    QCOMPARE(watch.stop(), 130);

    // Each once, each whole: a result of a file still being written would have fewer frames.
    const int frames = FrameCount(clip);
    for (const QString& name : converted) {
        QVERIFY2(watch.told("converted", name) == 1, qPrintable(name + "\n" + watch.err));
        const QString result = out + "/" + QString(name).replace(".wmv", ".avi");
        QVERIFY2(IsCompleteAviFile(result) && FrameCount(result) == frames, qPrintable(name));
    }
    QCOMPARE(watch.told("failed", "novideo.wmv"), 1);
}

void TestWatch::aStopMidEncodeLeavesNothing() {
    TestFolder folder;
    const QString inbox = folder.makeFolder("inbox"), out = folder.makeFolder("out");
    // Its runner, by the name it is to give the result: one no other runner on the machine
    // gives, since suites (and copies of this one) run side by side.
    const QString name =
        QStringLiteral("stopped mid-encode %1").arg(QRandomGenerator::global()->generate());
    MakeWmv(inbox + "/" + name + ".wmv", 120);
    Watch watch(inbox, out);
    const QString runner = "--result " + name + ".avi ";
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesNaming(runner).isEmpty(), 30'000);
    QCOMPARE(watch.stop(), 130);
    QCOMPARE(EntriesBelow(out), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesNaming(runner).isEmpty(), 10'000);
}

namespace {
// Of the process `pid`: its resident memory in KiB, and the processor time it took in
// clock ticks.
long ResidentKiB(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
long ProcessorTicks(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong();  // utime, stime
}
}  // namespace

void TestWatch::aBusyFolderCostsNoMoreThanAQuietOne() {
#ifdef __SANITIZE_ADDRESS__
    QSKIP("a sanitizer's build keeps freed memory aside and spends time of its own");
#endif
    // A neighbour renames 2,000 files over and over: the watch forgets the names that went.
    TestFolder folder;
    const QString inbox = folder.makeFolder("inbox"), out = folder.makeFolder("out");
    constexpr int Renamed = 2000;
    for (int i = 0; i < Renamed; ++i)
        TestFolder::writeFile(inbox + QString("/r%1-0.wmv").arg(i), "");
    {
        Watch watch(inbox, out);
        std::atomic<bool> renaming = true;
        std::thread neighbour([&] {
            for (int round = 0; renaming; ++round)
                for (int i = 0; i < Renamed && renaming; ++i)
                    ::rename(
                        QFile::encodeName(inbox + QString("/r%1-%2.wmv").arg(i).arg(round)),
                        QFile::encodeName(inbox + QString("/r%1-%2.wmv").arg(i).arg(round + 1)));
        });
        QTest::qWait(4000);
        const long before = ResidentKiB(watch.program.processId());
        QTest::qWait(20'000);
        const long after = ResidentKiB(watch.program.processId());
        renaming = false;
        neighbour.join();
        QCOMPARE(watch.stop(), 130);
        QVERIFY2(before > 0 && after - before < 3 * 1024,
                 qPrintable(QString("%1 KiB, then %2 KiB").arg(before).arg(after)));
    }
    // A shared folder of 20,000 other files, and a video in it rewritten every 20 ms: a scan
    // a second, however often it changes.
    TestFolder busy;
    const QString busyInbox = busy.makeFolder("inbox"), busyOut = busy.makeFolder("out");
    constexpr int Files = 20'000;
    for (int i = 0; i < Files; ++i)
        TestFolder::writeFile(busyInbox + QString("/note%1.txt").arg(i), "");
    Watch watch(busyInbox, busyOut);
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            TestFolder::writeFile(busyInbox + "/busy.wmv", QByteArray::number(i));
            QThread::msleep(20);
        }
    });
    QTest::qWait(2000);
    const long before = ProcessorTicks(watch.program.processId());
    QTest::qWait(10'000);
    const long ticks = ProcessorTicks(watch.program.processId()) - before;
    writing = false;
    writer.join();
    QCOMPARE(watch.stop(), 130);
    const double share = double(ticks) / ::sysconf(_SC_CLK_TCK) / 10;
    QVERIFY2(before >= 0 && share < 0.05, qPrintable(QString("%1 of a core").arg(share)));
    QCOMPARE(watch.told("converted", "busy.wmv") + watch.told("failed", "busy.wmv"), 0);
}

QTEST_MAIN(TestWatch)
#include "test_watch.moc"
