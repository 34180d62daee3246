/*
 * Writes and reads the text that passes between a probe and the program that asked it: the command
 * lines that start it, and the answer made of one "key value" line per fact. WriteProbeFacts
 * writes the facts, to stand between ProbeOpeningLine and ProbeEndLine. ReadProbeAnswer takes the
 * whole text apart again: it checks the size, the version and the end line first, and passes the
 * lines between to TakeFact only when the reader exited with 0. A single line out of range makes
 * the whole answer unreadable. A new fact needs both a line in WriteProbeFacts and a branch in
 * TakeFact.
 */
#include "ProbeCodec.h"

#include "RunnerCodec.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {
// The space at the end belongs to the word, so a line starting with "ended" is not taken for an
// end line.
constexpr std::string_view VersionWord = "protocol ";
constexpr std::string_view EndWord = "end ";
constexpr std::size_t MostShownBytes = 80;

// Empty parts are kept: "a  b" gives "a", "" and "b", and an empty text gives one empty part, so
// the result has at least one element. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A word past the end reads as empty, which the number readers below refuse, so callers need not
// count words first.
std::string_view WordAt(const std::vector<std::string_view>& words, std::size_t at) {
    return at < words.size() ? words[at] : std::string_view();
}

// A word's number, only where the whole word is one within [least, most].
std::optional<long long> WholeNumber(std::string_view word, long long least, long long most) {
    long long value = 0;
    // from_chars stops at the first character that does not fit, so "12x" yields 12 with `end`
    // short of the word's end, and is refused. A number too large for long long comes back as an
    // error.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < least ||
        value > most)
        return std::nullopt;
    return value;
}
std::optional<double> FiniteNumber(std::string_view word, double least, double most) {
    double value = 0;
    // from_chars also accepts "inf" and "nan". A NaN compares false with both bounds and would
    // pass the range check, hence isfinite.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || error != std::errc() || end != word.data() + word.size() ||
        !std::isfinite(value) || value < least || value > most)
        return std::nullopt;
    return value;
}

// A word of the reader's as it may be told: short, and without control characters.
std::string Shown(std::string_view word) {
    std::string shown(word.substr(0, MostShownBytes));
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and letters
    // beyond ASCII would turn into question marks.
    for (char& character : shown)
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7f) character = '?';
    return shown;
}

// `format` must take exactly one double; text beyond 63 characters is cut off.
std::string Formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Takes the facts of one line into `facts`; answers what makes no sense in it, or nothing.
// The reader that wrote it may be a crafted file's: nothing is taken that is out of range.
std::string TakeFact(std::string_view key, std::string_view value, ProbeFacts& facts) {
    namespace Range = ProbeRanges;
    using Verdict = ProbeFacts::Verdict;
    using Timing = ProbeFacts::Timing;
    const std::vector<std::string_view> words = Split(value, ' ');
    auto word = [&](std::size_t at) { return WordAt(words, at); };
    if (key == "verdict") {
        // A reader can claim just these three verdicts. Stopped and AnotherVersion come from the
        // probe's own lines, so "verdict stopped" is refused here.
        if (value != "media" && value != "not-a-video" && value != "unreadable")
            return "a verdict of its own";
        facts.verdict = value == "media"         ? Verdict::Media
                        : value == "not-a-video" ? Verdict::NotAVideo
                                                 : Verdict::Unreadable;
    } else if (key == "reason") {
        facts.reason = value;
    } else if (key == "rate") {
        // "30000 1001 steady" gives about 29.97 frames a second. The denominator is at least 1, so
        // the division below is defined.
        const auto numerator = WholeNumber(word(0), 1, INT_MAX);
        const auto denominator = WholeNumber(word(1), 1, INT_MAX);
        const std::string_view timing = word(2);
        if (!numerator || !denominator ||
            (timing != "steady" && timing != "gaps" && timing != "varies"))
            return "a broken rate";
        const double perSecond = double(*numerator) / double(*denominator);
        // Two terms that are each in range can still make an absurd rate, such as 2147483647 over
        // 1, so the quotient has its own limits.
        if (perSecond < Range::LeastFramesPerSecond || perSecond > Range::MostFramesPerSecond)
            return Formatted("%g frames a second", perSecond);
        facts.rateLearnt = true;
        facts.timing = timing == "steady"   ? Timing::Steady
                       : timing == "varies" ? Timing::Varies
                                            : Timing::WithGaps;
        facts.rateNumerator = int(*numerator);
        facts.rateDenominator = int(*denominator);
    } else if (key == "demuxer") {
        if (std::find(SingleFileDemuxers.begin(), SingleFileDemuxers.end(), value) ==
            SingleFileDemuxers.end())
            return "a demuxer of no known kind";
        facts.demuxer = value;
    } else if (key == "streams") {
        // -1 stands for no such stream: "0 -1" is a video without sound.
        const auto video = WholeNumber(word(0), -1, Range::MostStreamNumber);
        const auto audio = WholeNumber(word(1), -1, Range::MostStreamNumber);
        if (!video || !audio) return "stream numbers out of range";
        facts.streamsLearnt = true;
        facts.videoStream = int(*video);
        facts.audioStream = int(*audio);
    } else if (key == "picture") {
        const auto width = WholeNumber(word(0), 1, Range::MostSide);
        const auto height = WholeNumber(word(1), 1, Range::MostSide);
        // Square pixels are "1 1". A term of 0 is refused, so whoever fills in a picture size must
        // set both aspect terms to at least 1.
        const auto aspectNumerator = WholeNumber(word(2), 1, Range::MostAspectTerm);
        const auto aspectDenominator = WholeNumber(word(3), 1, Range::MostAspectTerm);
        if (!width || !height)
            return "a picture of " + Shown(word(0)) + " by " + Shown(word(1)) + " pixels";
        if (!aspectNumerator || !aspectDenominator) return "pixels of no shape";
        facts.width = int(*width);
        facts.height = int(*height);
        facts.pixelAspectNumerator = int(*aspectNumerator);
        facts.pixelAspectDenominator = int(*aspectDenominator);
    } else if (key == "sound") {
        // Zero is accepted for both numbers; the line itself is what sets hasAudio.
        const auto channels = WholeNumber(word(0), 0, Range::MostChannels);
        const auto sampleRate = WholeNumber(word(1), 0, Range::MostSampleRate);
        if (!channels) return Shown(word(0)) + " sound channels";
        if (!sampleRate) return Shown(word(1)) + " sound samples a second";
        facts.hasAudio = true;
        facts.audioChannels = int(*channels);
        facts.audioSampleRate = int(*sampleRate);
    } else if (key == "length") {
        // The whole value is read and not its first word, so anything after the number makes it
        // nonsense.
        const auto seconds = FiniteNumber(value, 0, Range::MostSeconds);
        if (!seconds) return "a length of " + Shown(value) + " seconds";
        facts.seconds = *seconds;
    } else if (key == "frames") {
        const auto frames = WholeNumber(word(0), 0, Range::MostFrames);
        const auto seconds = FiniteNumber(word(1), 0, Range::MostSeconds);
        if (!frames) return Shown(word(0)) + " frames";
        if (!seconds) return "frames over " + Shown(word(1)) + " seconds";
        facts.frames = *frames;
        facts.framesSeconds = *seconds;
    }
    // A line with an unknown key also ends here, and is passed over without complaint.
    return {};
}

// What became of a reader, from the probe's last line; none when it exited 0 and its facts
// are to be read.
std::optional<ProbeFacts> ReaderEnding(const std::vector<std::string_view>& end) {
    using Verdict = ProbeFacts::Verdict;
    const std::string_view how = WordAt(end, 0);
    // This is the one ending after which the reader's lines count; "exited 3" or a signal discards
    // them, however complete they look.
    if (how == "exited" && WordAt(end, 1) == "0") return std::nullopt;
    if (how == "stopped") return ProbeFacts::WithVerdict(Verdict::Stopped);
    if (how == "another-version") return ProbeFacts::WithVerdict(Verdict::AnotherVersion);
    if (how == "late")
        return ProbeFacts::Unreadable(
            "the reader took longer than " +
            std::to_string(ProbeLimits::MostSeconds + ProbeLimits::GraceSeconds) + " seconds");
    if (how == "signal") {
        // A number outside 1 to 64 becomes 0, so strsignal gets a bounded value.
        const int signal = int(WholeNumber(WordAt(end, 1), 1, 64).value_or(0));
        return ProbeFacts::Unreadable("the reader stopped on signal " + std::to_string(signal) +
                                      " (" + ::strsignal(signal) + ")");
    }
    if (how == "unstarted")
        return ProbeFacts::Unreadable("the reader could not be started",
                                      int(WholeNumber(WordAt(end, 1), 1, 4095).value_or(0)));
    if (how == "exited")
        return ProbeFacts::Unreadable(
            "the reader ended with code " +
            std::to_string(WholeNumber(WordAt(end, 1), 1, 255).value_or(-1)));
    // Reached when the end line holds a word not known here.
    return ProbeFacts::Unreadable("the reader gave no answer");
}
}  // namespace

ProbeFacts ProbeFacts::WithVerdict(Verdict verdict) {
    ProbeFacts facts;
    facts.verdict = verdict;
    return facts;
}

ProbeFacts ProbeFacts::Unreadable(std::string reason, int systemError) {
    ProbeFacts facts;
    facts.verdict = Verdict::Unreadable;
    // With a system error, its text follows the reason in brackets; the number is kept as well,
    // for callers that need the cause and not the wording.
    facts.reason = systemError ? reason + " (" + std::strerror(systemError) + ")" : reason;
    facts.systemError = systemError;
    return facts;
}

// ReadProbeArguments reads these in the same order, so the two must change together. `caller` is
// the asking process's id, which the probe compares with its parent's before it serves.
std::vector<std::string> ProbeArguments(long caller) {
    return {"--protocol", std::to_string(ProbeProtocol::Version), std::to_string(caller)};
}

bool ReadProbeArguments(int argc, const char* const* argv, int& callersVersion, long& caller) {
    // The program's name and three arguments make 4. The count is tested first, so argv is not
    // read past its end.
    if (argc != 4 || std::string_view(argv[1]) != "--protocol") return false;
    const auto version = WholeNumber(argv[2], 1, INT_MAX);
    const auto pid = WholeNumber(argv[3], 1, LONG_MAX);
    if (!version || !pid) return false;
    // The version is handed on and not compared here, so a caller with another version still gets
    // past this step.
    callersVersion = int(*version);
    caller = long(*pid);
    return true;
}

std::vector<std::string> SplitArguments(int pieces, int step) {
    return {"--protocol", std::to_string(ProbeProtocol::Version), "--split", std::to_string(pieces),
            std::to_string(step)};
}

bool ReadSplitArguments(int argc, const char* const* argv, int& pieces, int& step) {
    // Split mode has 6 arguments where probe mode has 4, so no command line can be taken for both.
    if (argc != 6 || std::string_view(argv[1]) != "--protocol" ||
        std::string_view(argv[3]) != "--split")
        return false;
    const auto version = WholeNumber(argv[2], 1, INT_MAX);
    // Two is the least that makes a split, and SplitSource turns down fewer as well.
    const auto count = WholeNumber(argv[4], 2, PieceFd::MostPieces);
    // SplitSource takes frame numbers modulo the step, so 0 must not get through.
    const auto every = WholeNumber(argv[5], 1, 16);
    // A version that could not be read is an empty optional, which equals no number, so it is
    // refused along with a different one.
    if (version != ProbeProtocol::Version || !count || !every) return false;
    pieces = int(*count);
    step = int(*every);
    return true;
}

std::string WriteProbeFacts(const ProbeFacts& facts) {
    using Verdict = ProbeFacts::Verdict;
    std::string lines = "verdict ";
    // Any verdict besides the first two is written as unreadable, as TakeFact knows no other word.
    lines += facts.verdict == Verdict::Media       ? "media\n"
             : facts.verdict == Verdict::NotAVideo ? "not-a-video\n"
                                                   : "unreadable\n";
    if (!facts.demuxer.empty()) lines += "demuxer " + facts.demuxer + "\n";
    if (!facts.reason.empty()) {
        std::string reason = facts.reason;  // one line, whatever a container calls itself
        // A line break inside the reason would start a new line, which ReadProbeAnswer would read
        // as another fact or even as a second end line.
        std::replace_if(
            reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        lines += "reason " + reason + "\n";
    }
    if (facts.videoStream >= 0 || facts.audioStream >= 0)
        lines += "streams " + std::to_string(facts.videoStream) + " " +
                 std::to_string(facts.audioStream) + "\n";
    if (facts.rateLearnt)
        lines += "rate " + std::to_string(facts.rateNumerator) + " " +
                 std::to_string(facts.rateDenominator) +
                 (facts.timing == ProbeFacts::Timing::Varies   ? " varies\n"
                  : facts.timing == ProbeFacts::Timing::Steady ? " steady\n"
                                                               : " gaps\n");
    // A size that was not learnt is left out and not written as 0, because TakeFact refuses a side
    // of 0 and the whole answer with it.
    if (facts.width > 0 && facts.height > 0)
        lines += "picture " + std::to_string(facts.width) + " " + std::to_string(facts.height) +
                 " " + std::to_string(facts.pixelAspectNumerator) + " " +
                 std::to_string(facts.pixelAspectDenominator) + "\n";
    if (facts.hasAudio)
        lines += "sound " + std::to_string(facts.audioChannels) + " " +
                 std::to_string(facts.audioSampleRate) + "\n";
    // Six decimals keep microseconds: 12.5 becomes "length 12.500000".
    if (facts.seconds > 0) lines += "length " + Formatted("%.6f", facts.seconds) + "\n";
    // Zero frames is a valid count and is written; a negative one means that nothing was counted.
    if (facts.frames >= 0 && facts.verdict == Verdict::Media)
        lines += "frames " + std::to_string(facts.frames) + " " +
                 Formatted("%.6f", facts.framesSeconds) + "\n";
    return lines;
}

std::string ProbeOpeningLine() {
    return std::string(VersionWord) + std::to_string(ProbeProtocol::Version) + "\n";
}

// What `number` means depends on the ending: an exit code, a signal or a system error number. The
// other endings ignore it. The words must match those ReaderEnding looks for.
std::string ProbeEndLine(ReaderEnd end, int number) {
    switch (end) {
        case ReaderEnd::Exited:
            return "end exited " + std::to_string(number) + "\n";
        case ReaderEnd::Signal:
            return "end signal " + std::to_string(number) + "\n";
        case ReaderEnd::Late:
            return "end late\n";
        case ReaderEnd::Stopped:
            return "end stopped\n";
        case ReaderEnd::Unstarted:
            return "end unstarted " + std::to_string(number) + "\n";
        case ReaderEnd::AnotherVersion:
            return "end another-version\n";
    }
    return {};
}

ProbeFacts ReadProbeAnswer(std::string_view answer) {
    const auto madeNoSense = [](const std::string& what) {
        return ProbeFacts::Unreadable("the reader's answer made no sense: " + what);
    };
    // Checked before the text is split, so an oversized answer costs no further work.
    if (answer.size() > std::size_t(ProbeRanges::MostAnswerBytes))
        return madeNoSense("longer than " + std::to_string(ProbeRanges::MostAnswerBytes) +
                           " bytes");
    // The probe's own lines, first and last; one the reader wrote itself would come between.
    if (answer.empty() || answer.back() != '\n')
        return ProbeFacts::Unreadable("the reader gave no answer");
    // The last line break is dropped before splitting; otherwise the last part would be empty and
    // not the end line.
    std::vector<std::string_view> lines = Split(answer.substr(0, answer.size() - 1), '\n');
    const std::string_view opening = lines.front();
    // An opening line that is malformed counts as another version too, since nothing after it can
    // be relied on to mean what this code expects.
    if (opening.substr(0, VersionWord.size()) != VersionWord ||
        WholeNumber(opening.substr(VersionWord.size()), 1, INT_MAX) != ProbeProtocol::Version)
        return ProbeFacts::WithVerdict(ProbeFacts::Verdict::AnotherVersion);
    const auto ends = std::count_if(lines.begin(), lines.end(), [](std::string_view line) {
        return line.substr(0, EndWord.size()) == EndWord;
    });
    const std::string_view endLine = lines.back();
    // Exactly one end line is allowed, and it must be the last. If the reader writes "end exited
    // 0" itself and the probe then adds its own, there are two and the answer is refused. A lone
    // opening line fails on the size.
    if (lines.size() < 2 || ends != 1 || endLine.substr(0, EndWord.size()) != EndWord)
        return ProbeFacts::Unreadable("the reader gave no answer");
    // Decided before any fact is read, so lines written ahead of a crash or a timeout are not
    // used.
    if (std::optional<ProbeFacts> ended = ReaderEnding(Split(endLine.substr(EndWord.size()), ' ')))
        return *ended;

    ProbeFacts facts;
    bool verdictSaid = false;
    // Skips the opening and the end line: of four lines, those at 1 and 2 are facts. Where a key
    // comes twice, the later line replaces the values of the earlier one.
    for (std::size_t at = 1; at + 1 < lines.size(); ++at) {
        const std::string_view line = lines[at];
        const std::size_t space = line.find(' ');
        // A line without a space is all key, and its value is passed as empty.
        const std::string_view key = line.substr(0, space);
        verdictSaid = verdictSaid || key == "verdict";
        const std::string nonsense = TakeFact(
            key, space == std::string_view::npos ? std::string_view() : line.substr(space + 1),
            facts);
        // The facts gathered so far are dropped with the bad line, so callers never get a
        // half-checked set.
        if (!nonsense.empty()) return madeNoSense(nonsense);
    }
    // Facts without a verdict do not count as an answer, even when the reader exited with 0.
    if (!verdictSaid) return ProbeFacts::Unreadable("the reader gave no answer");
    return facts;
}
