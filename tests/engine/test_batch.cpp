// The rules of one batch, whoever drives its encoders: a result several files share is made
// once, by the first that can; each end is classified one way; the progress and the
// observer hear of every file.
#include "Fixtures.h"
#include "engine/convert/Batch.h"
#include "engine/convert/FileConversion.h"

#include <QTest>

#include <vector>

namespace {
struct Recorder final : BatchObserver {
    void started(const PlannedFile& item) override { told << "started " + item.source; }
    void ended(const PlannedFile& item, const BatchOutcome& outcome) override {
        told << "ended " + item.source + ": " + outcome.reason;
    }
    void notSaved(const QString& folder) override { told << "not saved " + folder; }
    void warned(const PlannedFile& item, const QString& warning) override {
        told << "warned " + item.source + ": " + warning;
    }
    QStringList told;
};

// Files x/clip.wmv, y/clip.wmv and z/clip.wmv, all for out/clip.avi, in a batch that runs no
// encoder: the test plays the encoders' ends. `reservedBy`, when set, is a file that started
// ahead of the others' turn with that result (as the window's rows do).
struct SharedBatch {
    explicit SharedBatch(std::optional<qsizetype> reservedBy = {}, bool keptFromBefore = false) {
        const QString out = folder.makeFolder("out");
        for (const char* name : {"x", "y", "z"})
            sources << folder.makeFile(QStringLiteral("%1/clip.wmv").arg(name));
        for (const QString& source : std::as_const(sources)) batch.files().addSource(source);
        BatchPlanner planner(batch.files(), BatchPlanner::Repeats::ConvertedAgain);
        if (reservedBy) planner.reserveResult(*reservedBy, sources[*reservedBy], out + "/clip.avi");
        for (const QString& source : std::as_const(sources)) planner.add(source, out + "/clip.avi");
        if (keptFromBefore) planner.keepResult(0);
        batch.begin(planner.files(), recorder);
    }
    QString made(qsizetype index) {
        const std::optional<BatchOutcome> outcome = batch.outcomeWithoutEncoding(index);
        return outcome ? outcome->reason : QStringLiteral("to convert");
    }

    TestFolder folder;
    QStringList sources;
    Recorder recorder;
    Batch batch{{.keepAwake = false}};
};

const ConversionOutcome Converted{EncodeFailure::None, {}, {}, {}};
const ConversionOutcome Failed{
    EncodeFailure::EncoderFailed, "the encoder exited with code 1", {}, {}};
}  // namespace

class TestBatch : public QObject {
    Q_OBJECT
private slots:
    void aSharedResultIsMadeOnceByTheFirstThatCan();
    void eachEndIsClassifiedOneWay();
};

void TestBatch::aSharedResultIsMadeOnceByTheFirstThatCan() {
    {
        SharedBatch shared;
        const QString skipped = "skipped: its result is that of " + shared.sources[0];
        QCOMPARE(shared.made(0), "to convert");
        shared.batch.started(0);
        // While the first runs, the others wait to be decided.
        QVERIFY(!shared.batch.canDecide(1));
        shared.batch.ended(0, Converted);
        QVERIFY(shared.batch.canDecide(1));
        QCOMPARE(shared.made(1), skipped);
        QCOMPARE(shared.made(2), skipped);
        QCOMPARE(shared.recorder.told.first(), "started " + shared.sources[0]);
        QVERIFY(!shared.batch.anyFailed());
    }
    {
        // The first fails: the next makes the result in its place; one started again after
        // it ended for want of room is under way once.
        SharedBatch shared;
        shared.batch.started(0);
        shared.batch.ended(0, Failed);
        QVERIFY(shared.batch.anyFailed());
        QCOMPARE(shared.made(1), "to convert");
        shared.batch.started(1);
        QVERIFY(!shared.batch.canDecide(2));  // ended for want of room: it starts again
        shared.batch.started(1);
        shared.batch.ended(1, Converted);
        QVERIFY(shared.batch.canDecide(2));
        QCOMPARE(shared.made(2), "skipped: its result is that of " + shared.sources[1]);
    }
    {
        // A result there from before, kept: no later file replaces it.
        SharedBatch shared({}, true);
        QCOMPARE(shared.made(0), "its result is there");
        QCOMPARE(shared.made(1), "skipped: its result is that of " + shared.sources[0]);
    }
    {
        // The last file started ahead with that result: the ones before it leave it to that.
        SharedBatch shared(2);
        QCOMPARE(shared.made(0), "skipped: its result is that of " + shared.sources[2]);
        QCOMPARE(shared.made(1), "skipped: its result is that of " + shared.sources[2]);
    }
}

void TestBatch::eachEndIsClassifiedOneWay() {
    using Kind = BatchOutcome::Kind;
    const struct {
        EncodeFailure failure;
        Kind kind;
    } ends[] = {
        {EncodeFailure::None, Kind::Converted},
        {EncodeFailure::Stopped, Kind::Stopped},
        {EncodeFailure::Skipped, Kind::Skipped},
        {EncodeFailure::EncoderFailed, Kind::Failed},
        {EncodeFailure::ResultOfAnother, Kind::Failed},
        {EncodeFailure::HelperUpdated, Kind::Failed},
    };
    for (const auto& [failure, kind] : ends) {
        const BatchOutcome outcome =
            BatchOutcome::of({failure, DescribeFailure(failure, 0), {"last line"}, {"a warning"}});
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.failure, failure);
        // What a person reads of it: the encoder's lines only of a failure, warnings only of
        // a result.
        QCOMPARE(outcome.outputLines.isEmpty(), kind != Kind::Failed);
        QCOMPARE(outcome.warnings.isEmpty(), kind != Kind::Converted);
    }
}

QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
