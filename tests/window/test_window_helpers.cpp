// The window with helpers that fail it: while the stream probe hangs it keeps answering, the
// user can stop and close, and the file whose turn it is fails once the probe's limit is
// reached; a helper of another version (an upgrade during the batch) is told once a batch.
#include "WindowFixtures.h"
#include "engine/base/ProgramNames.h"
#include "window/controls/TextProgressBar.h"
#include "window/convert/ConversionRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace {
const QString StopQuestion =
    "Stop converting? The files being converted now are stopped and left unconverted; the "
    "finished results are kept.";

// This process's child running `program`, or -1.
pid_t ChildRunning(const QString& program) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        const QByteArray name = line.mid(line.indexOf('(') + 1, nameEnd - line.indexOf('(') - 1);
        const QList<QByteArray> after = line.mid(nameEnd + 2).split(' ');
        if (name == program.toUtf8() && after.value(1).toInt() == ::getpid()) return pid;
    }
    return -1;
}

// A run of three rows, one encoder, whose probe server is stopped (SIGSTOP) while row 1
// converts: the next row read (row 2, or row 3 where row 2 was read ahead already) then
// waits on a server that never answers.
struct StuckProbeRun {
    StuckProbeRun() {
        // Shown and active, so that its keys reach it.
        window.form->show();
        window.form->activateWindow();
        if (!QTest::qWaitForWindowActive(window.form.get())) qFatal("the window is not active");
        window.useEncoders(1);
        out = window.folder.makeFolder("out");
        window.saveTo(out);
        // Row 1 is long enough to be seen converting.
        for (const auto& [name, seconds] : {std::pair{"first", 120}, {"second", 2}, {"third", 2}}) {
            const QString source = window.folder.path(QStringLiteral("in/%1.wmv").arg(name));
            MakeWmv(source, seconds);
            sources << source;
        }
        window.add(sources);
    }

    // Runs the batch, calling `duringTheStall` every 10 ms from the server's stop on, with the
    // time since; answers the longest the window went without handling its events then.
    qint64 run(const std::function<void(qint64 sinceStopped)>& duringTheStall) {
        QElapsedTimer sinceStopped, sinceTick;
        qint64 longestStall = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (server < 0 && ChildRunning("veltrano-run") > 0) {
                server = ChildRunning("veltrano-probe");
                if (server > 0 && ::kill(server, SIGSTOP) == 0) sinceStopped.start();
            }
            if (!sinceStopped.isValid()) return;
            if (sinceTick.isValid()) longestStall = std::max(longestStall, sinceTick.elapsed());
            sinceTick.start();
            duringTheStall(sinceStopped.elapsed());
        });
        tick.start(10);
        window.start();
        return longestStall;
    }

    // The row that waited on the stopped server: it failed, saying why.
    QString stuckRow() const {
        QFile log(window.folder.path("state/veltrano/failures.log"));
        if (!log.open(QIODevice::ReadOnly)) return {};
        const QString logged = QString::fromUtf8(log.readAll());
        for (const QString& source : sources)
            if (logged.contains(source) && logged.contains("the reader gave no answer"))
                return source;
        return {};
    }

    RunWindow window;
    QString out;
    QStringList sources;
    pid_t server = -1;
};
}  // namespace

class TestWindowHelpers : public QObject {
    Q_OBJECT
private slots:
    void theWindowAnswersAndTheFileFailsAtTheLimit();
    void closingTheWindowEndsItWhileTheProbeHangs();
    void aHelperOfAnotherVersionIsToldOnceABatch();
};

void TestWindowHelpers::theWindowAnswersAndTheFileFailsAtTheLimit() {
    StuckProbeRun batch;
    QElapsedTimer pressed;
    qint64 askedAfter = -1;
    batch.window.services.dialogs.onMessage = [&](const MessageRequest& request) {
        if (request.text == StopQuestion && askedAfter < 0) askedAfter = pressed.elapsed();
    };
    const qint64 longestStall = batch.run([&](qint64 sinceStopped) {
        if (sinceStopped < 1000 || pressed.isValid()) return;
        pressed.start();
        QTest::keyClick(batch.window.form.get(), Qt::Key_Escape);  // answered No: go on
    });
    QVERIFY2(batch.server > 0, "the probe server was never seen");

    // While a row waited on the stopped server, the window went on answering.
    QVERIFY2(pressed.isValid(), "the batch ended before Escape");
    QVERIFY2(longestStall <= 200, qPrintable(QString::number(longestStall) + " ms"));
    QVERIFY(askedAfter >= 0 && askedAfter <= 200);
    // At the server's limit that row failed, saying why, and the others were converted (by a
    // new server after it).
    const QString stuck = batch.stuckRow();
    QVERIFY2(stuck == batch.sources[1] || stuck == batch.sources[2], qPrintable(stuck));
    QCOMPARE(batch.window.messages(),
             QStringList({StopQuestion, "Failed to convert " + stuck + ".", "Done."}));
    for (const QString& source : batch.sources) {
        const QString result = batch.out + "/" + QFileInfo(source).completeBaseName() + ".avi";
        QCOMPARE(QFileInfo(result).size() > 0, source != stuck);
    }
}

void TestWindowHelpers::closingTheWindowEndsItWhileTheProbeHangs() {
    StuckProbeRun batch;
    int unloadsWhenClosed = -1;
    batch.run([&](qint64 sinceStopped) {
        if (sinceStopped < 500 || unloadsWhenClosed >= 0) return;
        batch.window.form->close();
        unloadsWhenClosed = batch.window.unloads;
        ::kill(batch.server, SIGKILL);  // the program would have ended with the unload
    });
    QCOMPARE(unloadsWhenClosed, 1);
}

void TestWindowHelpers::aHelperOfAnotherVersionIsToldOnceABatch() {
    const QString updated = "Veltrano was updated while converting; start the batch again";
    // The runner and the probe as a package upgraded under the batch leaves them.
    TestFolder programs;
    const QString standInRunner = programs.makeFile(
        "runner/veltrano-run",
        "#!/bin/sh\necho 'veltrano-run: a call of another version' >&2\nexit 113\n");
    QFile::setPermissions(standInRunner, QFile::ReadOwner | QFile::ExeOwner);
    const QString probeFolder =
        MakeProgramFolder(programs, {ProgramNames::Encoder, ProgramNames::Prober});
    QFile::remove(probeFolder + "/" + ProgramNames::Prober);
    QVERIFY(QFile::copy(STAND_IN_PROBE_EXECUTABLE, probeFolder + "/" + ProgramNames::Prober));
    qputenv("STAND_IN_OTHER_CALLER", "1");
    const auto unset = qScopeGuard([] { qunsetenv("STAND_IN_OTHER_CALLER"); });

    for (const bool runnerUpdated : {true, false}) {
        RunWindow window(runnerUpdated ? QString(VELTRANO_PROGRAM_FOLDER) : probeFolder);
        if (runnerUpdated) window.services.processes = PosixProcessLauncher(standInRunner);
        window.saveTo(window.folder.makeFolder("out"));
        QStringList sources;
        for (const char* name : {"a", "b", "c"}) {
            sources << window.folder.path(QStringLiteral("in/%1.wmv").arg(name));
            MakeWmv(sources.last());
        }
        window.add(sources);
        // Each batch tells it once, and every row fails saying why.
        QStringList expected{updated};
        for (const QString& source : sources) expected << "Failed to convert " + source + ".";
        expected << "Done.";
        for (int batch = 1; batch <= 2; ++batch) {
            window.services.dialogs.messages.clear();
            window.start();
            QCOMPARE(window.messages(), expected);
        }
        QFile log(window.folder.path("state/veltrano/failures.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(log.readAll()).count(updated), 2 * sources.size());
    }
}

QTEST_MAIN(TestWindowHelpers)
#include "test_window_helpers.moc"
