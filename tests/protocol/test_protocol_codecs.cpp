// The helpers' protocols as both ends speak them: what one end writes the other reads back
// whole, a peer of another version is named as such, and a call or an answer that makes no
// sense is refused.
#include "Fixtures.h"
#include "protocol/ProbeCodec.h"
#include "protocol/RunnerCodec.h"

#include <QProcess>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

// Checks both codecs without starting a helper, then starts the real runner once. Probe facts are
// written as text, framed by an opening line and an end line, and read back; runner calls are
// turned into argument words and parsed again as a main function would get them. Rows from the
// _data slots feed the two round trips, while tables inside the other tests pair malformed or
// foreign input with the expected refusal. The metatype declarations let both structs travel
// through the test tables' columns.
Q_DECLARE_METATYPE(ProbeFacts)
Q_DECLARE_METATYPE(RunnerCall)

namespace {
// Frames `facts` as a whole probe answer. Passing another `end`, or an empty one, gives an answer
// whose reader stopped, died or never reported.
std::string Answer(const std::string& facts, const std::string& end = "end exited 0\n") {
    return ProbeOpeningLine() + facts + end;
}

// Compares field by field, so a new field of ProbeFacts is covered by the round trip only once it
// is added here. The 1 added to both sides of the durations matters because qFuzzyCompare is
// relative: against a plain 0 hardly anything but 0 would match.
bool SameFacts(const ProbeFacts& a, const ProbeFacts& b) {
    return a.verdict == b.verdict && a.reason == b.reason && a.demuxer == b.demuxer &&
           a.rateLearnt == b.rateLearnt && a.timing == b.timing &&
           a.rateNumerator == b.rateNumerator && a.rateDenominator == b.rateDenominator &&
           a.videoStream == b.videoStream && a.audioStream == b.audioStream && a.width == b.width &&
           a.height == b.height && a.pixelAspectNumerator == b.pixelAspectNumerator &&
           a.pixelAspectDenominator == b.pixelAspectDenominator && a.hasAudio == b.hasAudio &&
           a.audioChannels == b.audioChannels && a.audioSampleRate == b.audioSampleRate &&
           qFuzzyCompare(1 + a.seconds, 1 + b.seconds) && a.frames == b.frames &&
           qFuzzyCompare(1 + a.framesSeconds, 1 + b.framesSeconds);
}

// The pointers borrow from `words`, which must outlive them and stay unchanged. No null pointer
// closes the list, so callers pass the count along with it.
std::vector<const char*> Pointers(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    return pointers;
}
}  // namespace

class TestProtocolCodecs : public QObject {
    Q_OBJECT
private slots:
    void probeFactsReadBackAsWritten_data();
    void probeFactsReadBackAsWritten();
    void aProbeAnswerOfAnotherVersionIsNamed();
    void runnerCallsReadBackAsBuilt_data();
    void runnerCallsReadBackAsBuilt();
    void runnerCallsThatMakeNoSenseAreRefused();
    void theRealRunnerRefusesACallerOfAnotherVersion();
};

void TestProtocolCodecs::probeFactsReadBackAsWritten_data() {
    QTest::addColumn<ProbeFacts>("facts");
    // Values that a careless codec would blur: the rate is a fraction, 30000/1001 or about 29.97
    // frames a second, and the pixels are not square, 40:33.
    ProbeFacts video;
    video.demuxer = "asf";
    video.streamsLearnt = true;
    video.videoStream = 0;
    video.audioStream = 1;
    video.rateLearnt = true;
    video.timing = ProbeFacts::Timing::Steady;
    video.rateNumerator = 30000;
    video.rateDenominator = 1001;
    video.width = 720;
    video.height = 480;
    video.pixelAspectNumerator = 40;
    video.pixelAspectDenominator = 33;
    video.hasAudio = true;
    video.audioChannels = 2;
    video.audioSampleRate = 44100;
    video.seconds = 12.5;
    QTest::newRow("a video") << video;
    ProbeFacts varying = video;
    varying.timing = ProbeFacts::Timing::Varies;
    varying.rateNumerator = 60;
    varying.rateDenominator = 1;
    varying.hasAudio = false;
    varying.audioChannels = varying.audioSampleRate = 0;
    // No audio stream is -1, since 0 is a stream number in its own right: the video above has its
    // picture there.
    varying.audioStream = -1;
    QTest::newRow("frames at no constant rate, no sound") << varying;
    ProbeFacts counted;
    counted.demuxer = "avi";
    counted.frames = 17982;
    // The comparison allows about one part in 10^12, here some 6e-10 s, so text that lost even the
    // last of these six decimals would fail the row.
    counted.framesSeconds = 599.566667;
    QTest::newRow("a count of frames") << counted;
    ProbeFacts playlist;
    playlist.verdict = ProbeFacts::Verdict::NotAVideo;
    // A reason holds spaces and brackets and has to come back as one text, not as its first word.
    playlist.reason = "it holds a playlist (M3U) of other files";
    QTest::newRow("not a video") << playlist;
}

void TestProtocolCodecs::probeFactsReadBackAsWritten() {
    QFETCH(ProbeFacts, facts);
    const ProbeFacts read = ReadProbeAnswer(Answer(WriteProbeFacts(facts)));
    // On failure the reader's own reason is shown, which tells a refused answer from one with a
    // differing field.
    QVERIFY2(SameFacts(read, facts), read.reason.c_str());
}

void TestProtocolCodecs::aProbeAnswerOfAnotherVersionIsNamed() {
    using Verdict = ProbeFacts::Verdict;
    // Kept without opening or end line, so that each row below can add, alter or leave out either
    // one.
    const std::string facts = "verdict media\nrate 25 1 steady\n";
    // Two questions are kept apart here: an opening line that is missing or has another number
    // means another version, while a proper opening with a missing end, or an end by signal, means
    // unreadable.
    const struct {
        std::string answer;
        Verdict verdict;
    } answers[] = {
        {Answer(facts), Verdict::Media},
        {"protocol " + std::to_string(ProbeProtocol::Version + 1) + "\n" + facts + "end exited 0\n",
         Verdict::AnotherVersion},
        {facts + "end exited 0\n", Verdict::AnotherVersion},  // the answers before versions
        {ProbeOpeningLine() + ProbeEndLine(ReaderEnd::AnotherVersion), Verdict::AnotherVersion},
        // The reader cannot write the first line: it starts after the probe's own.
        {Answer("protocol 1\n" + facts), Verdict::Media},
        {Answer(facts, ProbeEndLine(ReaderEnd::Stopped)), Verdict::Stopped},
        {Answer(facts, ProbeEndLine(ReaderEnd::Signal, 11)), Verdict::Unreadable},
        {Answer(facts, ""), Verdict::Unreadable},
        {ProbeOpeningLine(), Verdict::Unreadable},
    };
    for (const auto& [answer, verdict] : answers)
        QVERIFY2(ReadProbeAnswer(answer).verdict == verdict, answer.c_str());
}

void TestProtocolCodecs::runnerCallsReadBackAsBuilt_data() {
    QTest::addColumn<RunnerCall>("call");
    RunnerCall bare;
    bare.command = {"/usr/bin/mencoder", "/proc/self/fd/6", "-o", "/proc/self/fd/4"};
    QTest::newRow("a program alone") << bare;
    RunnerCall full = bare;
    full.programFd = true;
    full.finalName = "clip \"one\"\n.avi";
    // A hidden name needs a final name beside it: the refused calls further down include --hidden
    // without --result.
    full.hiddenName = ".clip.avi-veltrano-1234";
    full.copyIn = true;
    full.placedList = true;
    // Seconds and nanoseconds of two times. The second lies before 1970: the nanoseconds count
    // forward from -12, giving -11.000000001 s, and 999,999,999 is the most they may hold.
    full.dates = {{1700000000, 5}, {-12, 999'999'999}};
    full.mostBytes = 310'000'000;
    full.progress = true;
    full.caller = 4321;
    // Goes with `caller`: --ends-with-caller without --caller is among the refused calls.
    full.endsWithCaller = true;
    full.command.push_back("--");  // the program's own arguments are never the runner's
    // An empty argument is still an argument and must not vanish on the way.
    full.command.push_back("");
    QTest::newRow("every option") << full;
}

void TestProtocolCodecs::runnerCallsReadBackAsBuilt() {
    QFETCH(RunnerCall, call);
    // Stands in for argv[0], which RunnerArguments does not supply.
    std::vector<std::string> words{"veltrano-run"};
    for (const std::string& word : RunnerArguments(call)) words.push_back(word);
    const std::optional<RunnerCall> read =
        ReadRunnerArguments(int(words.size()), Pointers(words).data());
    // Stops the test here if the call was refused, since every line below reads through the
    // optional.
    QVERIFY(read);
    QCOMPARE(read->programFd, call.programFd);
    QCOMPARE(read->finalName, call.finalName);
    QCOMPARE(read->hiddenName, call.hiddenName);
    QCOMPARE(read->copyIn, call.copyIn);
    QCOMPARE(read->placedList, call.placedList);
    // Presence is compared first: if only one side has dates the test ends here, before the absent
    // pair could be read.
    QCOMPARE(bool(read->dates), bool(call.dates));
    if (call.dates) {
        QCOMPARE(read->dates->first.tv_sec, call.dates->first.tv_sec);
        QCOMPARE(read->dates->first.tv_nsec, call.dates->first.tv_nsec);
        QCOMPARE(read->dates->second.tv_sec, call.dates->second.tv_sec);
        QCOMPARE(read->dates->second.tv_nsec, call.dates->second.tv_nsec);
    }
    QCOMPARE(read->mostBytes, call.mostBytes);
    QCOMPARE(read->progress, call.progress);
    QCOMPARE(read->caller, call.caller);
    QCOMPARE(read->endsWithCaller, call.endsWithCaller);
    QCOMPARE(read->command, call.command);
}

void TestProtocolCodecs::runnerCallsThatMakeNoSenseAreRefused() {
    const std::string version = std::to_string(RunnerProtocol::Version);
    // Counted from the current version, so the row stays a mismatch when the version is raised.
    const std::string other = std::to_string(RunnerProtocol::Version + 1);
    // Numbers must fill their whole word ("12ab" and "9e9" do not), --dates takes two times, and a
    // fraction of 1000000000 ns is one past the limit. Each row needs at least three words for the
    // failure message below.
    const std::vector<std::vector<std::string>> refused = {
        {"--protocol", other, "--", "/bin/true"},
        {"--program-fd", "--", "/bin/true"},  // no version: the runner before versions
        {"--protocol", version + "x", "--", "/bin/true"},
        {"--protocol", version, "/bin/true"},
        {"--protocol", version, "--"},
        {"--protocol", version, "--unknown", "--", "/bin/true"},
        {"--protocol", version, "--hidden", ".x", "--", "/bin/true"},
        {"--protocol", version, "--result", "a.avi", "--copy-in", "--", "/bin/true"},
        {"--protocol", version, "--result", "a.avi", "--most-bytes", "-5", "--", "/bin/true"},
        {"--protocol", version, "--result", "a.avi", "--most-bytes", "9e9", "--", "/bin/true"},
        {"--protocol", version, "--result", "a.avi", "--dates", "1.5", "--", "/bin/true"},
        {"--protocol", version, "--result", "a.avi", "--dates", "1.5", "2", "--", "/bin/true"},
        {"--protocol", version, "--result", "a.avi", "--dates", "1.1000000000", "2.0", "--",
         "/bin/true"},
        {"--protocol", version, "--caller", "12ab", "--", "/bin/true"},
        {"--protocol", version, "--ends-with-caller", "--", "/bin/true"},
        {"--protocol", version, "--result"},
    };
    for (std::vector<std::string> words : refused) {
        // The loop copies each row so that the program's name can go in front; a row of three
        // words then has indexes 0 to 3, the last one the message uses.
        words.insert(words.begin(), "veltrano-run");
        QVERIFY2(!ReadRunnerArguments(int(words.size()), Pointers(words).data()),
                 qPrintable(QString::fromStdString(words[1] + " " + words[2] + " " + words[3])));
    }
}

void TestProtocolCodecs::theRealRunnerRefusesACallerOfAnotherVersion() {
    // The runner runs nothing and says why, with its own exit code.
    TestFolder folder;
    const QString marker = folder.path("ran");
    QProcess runner;
    // In the shell command "sh" becomes $0 and the marker's path $1, so the marker appears only if
    // the runner wrongly accepts the call.
    runner.start(VELTRANO_PROGRAM_FOLDER "/veltrano-run",
                 {"--protocol", QString::number(RunnerProtocol::Version + 1), "--", "/bin/sh", "-c",
                  "touch \"$1\"", "sh", marker});
    // The exit code and the absent marker mean something only once the runner has ended; this also
    // fails if it could not be started.
    QVERIFY(runner.waitForFinished(10'000));
    QCOMPARE(runner.exitCode(), CallRefused);
    QVERIFY(!QFile::exists(marker));
    QVERIFY(runner.readAllStandardError().contains("another version"));
}

// Supplies main, which runs the private slots in turn. The moc include follows because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestProtocolCodecs)
#include "test_protocol_codecs.moc"
