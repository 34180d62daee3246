#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// How the program and its stream probe, veltrano-probe, talk; both ends speak through this
// file and no other:
//
//   veltrano-probe --protocol VERSION CALLER-PID   (standard input: a Unix SOCK_SEQPACKET
//                                                   socket)
//
// The probe serves one request at a time until the caller closes the socket, and ends with
// its caller. A request is a message of one byte (FactsRequest or CountRequest, below)
// carrying two descriptors: the source, open for reading, and the write end of a pipe for
// the answer. Every answer starts with the probe's own line, written before anything reads
// the source:
//
//   protocol VERSION
//
// A probe asked in another version than its own (a package upgraded while a batch ran)
// reads nothing, and its answer ends at once ("end another-version"); a caller takes no
// answer of another version. Otherwise the probe forks a reader (so the libraries are
// loaded once a batch, not once a file), which confines itself and takes its limits before
// it reads a byte of the source, and writes what it learnt, one fact a line:
//
//   verdict media | not-a-video | unreadable
//   reason TEXT                    why not (with not-a-video and unreadable)
//   demuxer NAME                   libavformat's demuxer that read it ("asf")
//   streams VIDEO AUDIO            the streams the facts below are of, numbered within
//                                  their type as the encoder's -vid and -aid take them
//                                  (-1: none)
//   rate NUMERATOR DENOMINATOR steady | gaps | varies
//                                  the rate the encoder is to keep, and how the frames keep
//                                  to it: each one frame after the other; on the rate but
//                                  with frames missing; or at no constant rate (the rate is
//                                  then 60, and frames are placed by their own times)
//   picture WIDTH HEIGHT PIXEL-ASPECT-NUMERATOR PIXEL-ASPECT-DENOMINATOR
//   sound CHANNELS SAMPLE-RATE     (0: the reader could not tell)
//   length SECONDS                 how long the source says it plays
//   frames COUNT SECONDS           (CountRequest) the first video stream's frames with a
//                                  picture, and the time from the first one to the last
//
// A fact it could not learn is left out. Once the reader has ended, the probe adds one last
// line and closes the answer:
//
//   end exited CODE | end signal NUMBER | end late | end stopped | end unstarted ERRNO
//   | end another-version
//
// The reader writes into the answer itself, so everything between the first line and the
// last is an attacker's word: the caller takes an answer only where its one "end" line is
// its last, the whole answer fits in MostAnswerBytes, and every fact lies in the ranges
// below. A message of one byte, StopByte, without descriptors, ends the reader under way
// ("end stopped"); a reader still running at its time limit is ended too ("end late").
namespace ProbeProtocol {
// 1 was the protocol before answers said their version.
inline constexpr int Version = 2;
}  // namespace ProbeProtocol

namespace ProbeLimits {
// What a reader may hold beyond what its libraries take to start.
inline constexpr long MostMemoryMiB = 512;
// How long it may read before it gives up by itself, and how much longer it may take
// before it is ended.
inline constexpr int MostSeconds = 5;
inline constexpr int GraceSeconds = 2;
}  // namespace ProbeLimits

// Demuxers that read only the file they are given: the only ones the probe reads with, and
// so the only ones it may name.
inline constexpr std::array<std::string_view, 18> SingleFileDemuxers{
    "asf", "avi", "matroska", "mov",  "mpeg", "mpegts",    "flv", "ogg",   "rm",
    "nut", "dv",  "h264",     "hevc", "m4v",  "mpegvideo", "vc1", "mjpeg", "yuv4mpegpipe"};

// What a fact may be: what the encoder and the home players' profile can use. A reader
// that says more was taken over, or read a crafted file.
namespace ProbeRanges {
inline constexpr int MostAnswerBytes = 4096;
inline constexpr int MostStreamNumber = 127;  // the probe reads at most 128 streams
inline constexpr int MostSide = 16384;        // pixels
inline constexpr int MostAspectTerm = 65535;  // of a pixel's shape: 64/45, 40/33
inline constexpr int MostChannels = 8;        // the encoder mixes no more
inline constexpr int MostSampleRate = 768000;
inline constexpr double LeastFramesPerSecond = 1, MostFramesPerSecond = 61;
inline constexpr long long MostFrames = 1'000'000'000;  // 190 days at 60 a second
inline constexpr double MostSeconds = 1e8;              // 3 years
}  // namespace ProbeRanges

inline constexpr char StopByte = 's';
// The byte of a request: what to learn of the file it carries.
inline constexpr char FactsRequest = 'p';  // the facts above
inline constexpr char CountRequest = 'c';  // its frames, read to the end: "frames N SECONDS"

// What a source is, as the probe's answer says and its caller takes it.
struct ProbeFacts {
    // Stopped: the caller asked the reader to stop. AnotherVersion: the probe speaks
    // another version of this protocol.
    enum class Verdict { Media, NotAVideo, Unreadable, Stopped, AnotherVersion };
    Verdict verdict = Verdict::Media;
    // Why not a video ("it holds Apple HTTP Live Streaming"), or why it could not be read
    // ("the reader stopped on signal 11 (Segmentation fault)").
    std::string reason;
    // Why the reader could not be started (errno), or 0.
    int systemError = 0;
    // libavformat's demuxer that read it ("asf"); empty where none was found.
    std::string demuxer;
    // Whether the rate was learnt, and how the frames keep to it: each one after the other
    // (steady), on the rate with frames missing (placed by their times, the one before
    // repeated in a gap), or at no constant rate (the rate is then 60, and each frame is
    // placed by its own time). Where it was not learnt, the rate is what the encoder has
    // always been given.
    enum class Timing { Steady, WithGaps, Varies };
    bool rateLearnt = false;
    Timing timing = Timing::WithGaps;
    int rateNumerator = 24000, rateDenominator = 1001;
    // Whether the streams were read at all; then the first video and sound stream's numbers
    // among their type, as the encoder's -vid and -aid take them (-1: none).
    bool streamsLearnt = false;
    int videoStream = -1, audioStream = -1;
    // What its streams say, 0 where the reader could not tell: the picture's size and the
    // shape of its pixels (width over height), the first sound's channels and sample rate.
    int width = 0, height = 0;
    int pixelAspectNumerator = 1, pixelAspectDenominator = 1;
    bool hasAudio = false;
    int audioChannels = 0, audioSampleRate = 0;
    // How long it says it plays, in seconds; negative where it does not say.
    double seconds = -1;
    // Counted (CountRequest): the first video stream's frames with a picture, and the
    // seconds from the first to the last; -1 where they were not counted.
    long long frames = -1;
    double framesSeconds = 0;

    // Facts of no source but a verdict; of an unreadable one, saying why (with the system's
    // words for `systemError` when set).
    static ProbeFacts WithVerdict(Verdict verdict);
    static ProbeFacts Unreadable(std::string reason, int systemError = 0);
};

// The probe's arguments after its own name, "--protocol VERSION CALLER-PID", as its caller
// starts it; and as the probe reads them, false when they are not that.
std::vector<std::string> ProbeArguments(long caller);
bool ReadProbeArguments(int argc, const char* const* argv, int& callersVersion, long& caller);
// The probe's arguments for cutting one source into `pieces` for as many encoders, each
// piece from a frame numbered a multiple of `step`: "--protocol VERSION --split PIECES STEP".
// The runner starts it so, confined, with its files at the descriptors PieceFd names
// (RunnerCodec.h); it exits with 0 when it cut them, SplitUnsuitable when the source cannot
// be cut so (saying why on its standard error), and another code when it failed.
std::vector<std::string> SplitArguments(int pieces, int step);
// As the probe reads them: false when they are not that call, or of another version.
bool ReadSplitArguments(int argc, const char* const* argv, int& pieces, int& step);
inline constexpr int SplitUnsuitable = 3;

// The reader's lines for `facts` (their verdict Media, NotAVideo or Unreadable).
std::string WriteProbeFacts(const ProbeFacts& facts);

// The probe's own lines: the first of every answer, and the last.
std::string ProbeOpeningLine();
enum class ReaderEnd { Exited, Signal, Late, Stopped, Unstarted, AnotherVersion };
// `number`: the exit code, the signal, or the errno of a reader not started.
std::string ProbeEndLine(ReaderEnd end, int number = 0);

// The facts of an answer, and how its reader ended. What makes no sense in it makes the
// source unreadable, saying why.
ProbeFacts ReadProbeAnswer(std::string_view answer);
