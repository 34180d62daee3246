// The encoders of a batch, as both programs run them: which file starts when, what a
// system short of resources does to it, and a stop and a pause from the user.
#include "FakeServices.h"
#include "Fixtures.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/ConversionBatch.h"
#include "engine/convert/ConversionPool.h"
#include "engine/convert/FileConversion.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <functional>

// Feeds a pool of encoders from a queue and checks which file starts when, how each ends and how
// many run at once. A scripted launcher stands in for real processes, so refused starts and
// encoder exits come on cue. The first test is a table: each row may adjust the launcher, then one
// shared loop fills the free places, waits and settles the ends until nothing runs. The second
// follows a file prepared while another converts, both to its result and through a stop.
class TestConversionPool : public QObject {
    Q_OBJECT
private slots:
    void filesStartAndEnd_data();
    void filesStartAndEnd();
    void aFilePreparedAheadStartsAsPrepared();
};

namespace {
using LauncherSetUp = std::function<void(ScriptedProcessLauncher&)>;
// Applied once, in the first round, after the pool has been filled and before any end is settled.
enum class Action { None, StopOnceStarted, PauseOnceStarted };

// A batch over the scripted launcher: each file's encoder ends after three waits, with a
// complete result.
struct ScriptedBatch {
    ScriptedBatch() {
        batch.setEncoder(StagedEncoder::Stage(QStringLiteral("/bin/true"), FakeEnvironment()));
        batch.setProber(QString(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober);
        launcher.script.waitsBeforeEnd = 3;
        launcher.script.writesResult = true;
    }
    // Members are destroyed in reverse order, so the folder is removed only after the launcher and
    // the batch are gone.
    TestFolder folder;
    ConversionBatch batch;
    ScriptedProcessLauncher launcher;
};

// Any failure other than a stop reads as "failed", so a row tells these three ends apart but not
// the cause of a failure.
QString KindOf(const ConversionOutcome& outcome) {
    switch (outcome.failure) {
        case EncodeFailure::None:
            return "converted";
        case EncodeFailure::Stopped:
            return "stopped";
        default:
            return "failed";
    }
}
}  // namespace
// Lets the data columns carry these two types; the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(LauncherSetUp)
Q_DECLARE_METATYPE(Action)

void TestConversionPool::filesStartAndEnd_data() {
    QTest::addColumn<int>("encoders");
    QTest::addColumn<QList<double>>("works");  // each file's expected work, files 0, 1, ...
    QTest::addColumn<LauncherSetUp>("setUp");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("started");  // in the order they started
    QTest::addColumn<QStringList>("ended");    // what became of each file, in file order
    QTest::addColumn<int>("mostAtOnce");
    // A function that does nothing rather than an empty one, since calling an empty std::function
    // throws.
    const LauncherSetUp none = [](ScriptedProcessLauncher&) {};
    // Negative work means unknown. With two encoders the known 5, 3 and 1 give files 1, 3 and 0,
    // then the unknown files 2 and 4 follow; with one encoder the amounts play no part.
    const QList<double> works{1, 5, -1, 3, -2};
    const QStringList allConverted{"0 converted", "1 converted", "2 converted", "3 converted",
                                   "4 converted"};
    QTest::newRow("one encoder: in the order queued")
        << 1 << works << none << Action::None << QStringList{"0", "1", "2", "3", "4"}
        << allConverted << 1;
    QTest::newRow("two: the most work first, unknown after")
        << 2 << works << none << Action::None << QStringList{"1", "3", "0", "2", "4"}
        << allConverted << 2;
    // The error is captured by value because this call has returned long before the row runs. The
    // launcher is captured by reference, so its count is read anew at each start.
    auto refusedBeyondTwo = [](int error) -> LauncherSetUp {
        return [error](ScriptedProcessLauncher& launcher) {
            launcher.startErrorFor = [&launcher, error](const LaunchRequest&) {
                return launcher.running >= 2 ? error : 0;
            };
        };
    };
    QTest::newRow("no process to spare beyond two: started once others end")
        << 4 << works << refusedBeyondTwo(EAGAIN) << Action::None
        << QStringList{"1", "3", "0", "2", "4"} << allConverted << 2;
    QTest::newRow("no open file to spare beyond two")
        << 4 << works << refusedBeyondTwo(EMFILE) << Action::None
        << QStringList{"1", "3", "0", "2", "4"} << allConverted << 2;
    // Here the start itself succeeds and the exit code reports the shortage. File 2 starts as the
    // third, ends without an outcome and is queued again, so it is listed twice among the starts,
    // and three did run at once.
    QTest::newRow("the runner had no process beyond two: started again")
        << 3 << QList<double>{3, 2, 1, 0} << LauncherSetUp([](ScriptedProcessLauncher& launcher) {
               launcher.exitCodeFor = [&launcher](const LaunchRequest&) {
                   return launcher.running >= 2 ? ProgramNotStartedForNow : 0;
               };
           })
        << Action::None << QStringList{"0", "1", "2", "2", "3"}
        << QStringList{"0 converted", "1 converted", "2 converted", "3 converted"} << 3;
    // Every start is refused with nothing running whose end could free a process, so waiting would
    // not help: both files end as failed, none counts as started and the peak stays 0.
    QTest::newRow("none even alone: each fails")
        << 2 << QList<double>{2, 1} << LauncherSetUp([](ScriptedProcessLauncher& launcher) {
               launcher.script.startError = EAGAIN;
           })
        << Action::None << QStringList{} << QStringList{"0 failed", "1 failed"} << 0;
    // Files 0, 2 and 4 are absent from both lists: still queued at the stop, they neither start
    // nor get an outcome.
    QTest::newRow("a stop ends the running, and nothing more starts")
        << 2 << works << none << Action::StopOnceStarted << QStringList{"1", "3"}
        << QStringList{"1 stopped", "3 stopped"} << 2;
    QTest::newRow("a pause holds the running until resumed")
        << 2 << works << none << Action::PauseOnceStarted << QStringList{"1", "3", "0", "2", "4"}
        << allConverted << 2;
}

void TestConversionPool::filesStartAndEnd() {
    QFETCH(int, encoders);
    QFETCH(QList<double>, works);
    QFETCH(LauncherSetUp, setUp);
    QFETCH(Action, action);
    QFETCH(QStringList, started);
    QFETCH(QStringList, ended);
    QFETCH(int, mostAtOnce);
    ScriptedBatch scripted;
    TestFolder& folder = scripted.folder;
    ConversionBatch& batch = scripted.batch;
    ScriptedProcessLauncher& launcher = scripted.launcher;
    setUp(launcher);
    // Declared after the batch and the launcher it works with, so it is destroyed before them.
    ConversionPool pool(batch, launcher, encoders);
    for (qsizetype file = 0; file < works.size(); ++file) {
        const QString source = folder.makeFile(QString("in/%1.wmv").arg(file));
        batch.addSource(source);
        pool.add(file, source, folder.makeFolder("out") + QString("/%1.avi").arg(file),
                 works[file]);
    }

    // As the programs drive it: start while there is room, wait, settle the ends.
    QStringList startOrder, outcomes;
    // The outcome is read before the file is forgotten. A file queued again is not forgotten, as
    // the pool still has to start it.
    auto settled = [&](ConversionPool::FileId file, bool outcomeIn) {
        if (!outcomeIn) return;  // queued again
        outcomes << QString("%1 ").arg(file) + KindOf(pool.conversion(file).outcome());
        pool.forget(file);
    };
    for (int round = 0;; ++round) {
        while (pool.hasRoom()) {
            const std::optional<ConversionPool::FileId> next = pool.takeNext();
            if (!next) break;
            const ConversionPool::Start start = pool.start(*next);
            // Leaves the filling loop although there may be room: the same file could be offered
            // again at once, and encoders get to end only in the wait below.
            if (start == ConversionPool::Start::Later) break;
            if (start == ConversionPool::Start::Running) startOrder << QString::number(*next);
            // A file that ended in its start never counts as running, so it is settled here and
            // the next one is tried.
            if (start == ConversionPool::Start::Ended) settled(*next, true);
        }
        if (pool.running() == 0) break;
        QVERIFY(pool.running() <= encoders);
        if (round == 0 && action == Action::StopOnceStarted) pool.stop();
        if (round == 0 && action == Action::PauseOnceStarted) {
            pool.pause();
            QCOMPARE(launcher.paused, pool.running());
            // Ten passes, well beyond the three waits after which a scripted encoder ends, so one
            // that ignored the pause would show up.
            for (int wait = 0; wait < 10; ++wait) pool.settleEnded(settled);
            QVERIFY2(outcomes.isEmpty(), "a paused encoder ended");
            pool.resume();
            QCOMPARE(launcher.paused, 0);
        }
        // No real time needs to pass, since the script counts waits.
        pool.waitForAnEnd(0);
        pool.settleEnded(settled);
    }
    // Ends arrive in the order encoders finish, while the rows list them by file; one-digit
    // numbers sort correctly as text. The start order is left unsorted because it is what is being
    // checked.
    outcomes.sort();
    QCOMPARE(startOrder, started);
    QCOMPARE(outcomes, ended);
    QCOMPARE(launcher.mostRunning, mostAtOnce);
}

void TestConversionPool::aFilePreparedAheadStartsAsPrepared() {
    // One encoder, two files: the second is read while the first converts, so it converts
    // even though its name is gone by its start; a stop leaves nothing of one prepared.
    for (const bool stopped : {false, true}) {
        ScriptedBatch scripted;
        TestFolder& folder = scripted.folder;
        ConversionBatch& batch = scripted.batch;
        ConversionPool pool(batch, scripted.launcher, 1);
        const QString out = folder.makeFolder("out");
        QStringList sources;
        for (int file = 0; file < 2; ++file) {
            sources << folder.makeFile(QString("in/%1.wmv").arg(file));
            batch.addSource(sources.last());
            pool.add(file, sources.last(), out + QString("/%1.avi").arg(file), 1);
        }
        QCOMPARE(pool.start(*pool.takeNext()), ConversionPool::Start::Running);
        pool.prepareNext();
        // Starting file 1 from its path would now fail, so its conversion shows that what was
        // prepared is used.
        QVERIFY(QFile::remove(sources[1]));
        if (stopped) pool.stop();
        QStringList outcomes;
        for (;;) {
            // With one encoder, room appears only once file 0 is settled. After a stop file 1 must
            // not start, which the single expected outcome confirms.
            if (pool.hasRoom())
                if (const std::optional<ConversionPool::FileId> next = pool.takeNext())
                    QCOMPARE(pool.start(*next), ConversionPool::Start::Running);
            if (pool.running() == 0) break;
            pool.waitForAnEnd(10);
            pool.settleEnded([&](ConversionPool::FileId file, bool) {
                outcomes << QString::number(file) + " " + KindOf(pool.conversion(file).outcome());
                pool.forget(file);
            });
        }
        QCOMPARE(outcomes,
                 stopped ? QStringList{"0 stopped"} : QStringList({"0 converted", "1 converted"}));
        // After a stop file 1 was prepared but never settled, so it is let go here, before the
        // folder is listed. Hidden entries are included so that an unfinished result under a
        // dotted name would be noticed too.
        pool.forget(1);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 stopped ? QStringList() : QStringList({"0.avi", "1.avi"}));
    }
}

QTEST_MAIN(TestConversionPool)
#include "test_conversion_pool.moc"
