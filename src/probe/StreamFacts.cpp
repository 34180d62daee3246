#include "StreamFacts.h"

#include "protocol/ProbeCodec.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>
#include <vector>

namespace {
// The same as the library's whitelist of demuxers.
std::string DemuxerList() {
    std::string list;
    for (const std::string_view demuxer : SingleFileDemuxers)
        list.append(list.empty() ? "" : ",").append(demuxer);
    return list;
}

// The name of ours that a demuxer goes by, or none. A demuxer's name lists the names it goes
// by: "mov,mp4,m4a,3gp,3g2,mj2".
std::string_view SingleFileDemuxerName(const AVInputFormat& format) {
    std::string_view names = format.name;
    while (!names.empty()) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        for (const std::string_view demuxer : SingleFileDemuxers)
            if (name == demuxer) return demuxer;
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return {};
}

constexpr size_t HeadBytes = 64 * 1024;       // enough for every container's signature
constexpr int64_t MostProbedBytes = 2 << 20;  // what the stream probe may read
// As many streams as an ASF file can number (7 bits): a source with dozens of sound tracks
// is still read.
constexpr int MostStreams = 128;

// The source, read through the descriptor held and nothing else.
struct Reader {
    int fd;
    int64_t position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto& reader = *static_cast<Reader*>(opaque);
    ssize_t got;
    do got = ::pread(reader.fd, buffer, size_t(size), reader.position);
    while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    reader.position += got;
    return int(got);
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto& reader = *static_cast<Reader*>(opaque);
    const off_t end = ::lseek(reader.fd, 0, SEEK_END);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return end;
        case SEEK_SET:
            return reader.position = offset;
        case SEEK_CUR:
            return reader.position += offset;
        case SEEK_END:
            return reader.position = end + offset;
        default:
            return AVERROR(EINVAL);
    }
}

// A demuxer that would open another file or address (a reference, a segment) is refused.
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

int pastDeadline(void* opaque) {
    return std::chrono::steady_clock::now() >
           *static_cast<std::chrono::steady_clock::time_point*>(opaque);
}

struct KnownRate {
    int numerator, denominator;
};
// The rates cameras, phones and broadcast use; a learnt rate this close to one is that one.
constexpr std::array<KnownRate, 14> KnownRates{{{24000, 1001},
                                                {24, 1},
                                                {25, 1},
                                                {30000, 1001},
                                                {30, 1},
                                                {48, 1},
                                                {50, 1},
                                                {60000, 1001},
                                                {60, 1},
                                                {15, 1},
                                                {12, 1},
                                                {10, 1},
                                                {20, 1},
                                                {5, 1}}};
constexpr double CloseEnough = 0.0004;  // 30000/1001 and 30 are 0.1% apart
constexpr double MostKept = 60.0;

// Whether a learnt rate is one an AVI keeps as it is: above 60 it is rather the time stamps
// precision (1000 for ASF's milliseconds) than a rate of frames.
bool IsFrameRate(AVRational rate) {
    return rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1.0 &&
           av_q2d(rate) <= MostKept * (1 + CloseEnough);
}

// The rate the encoder is given for a constant rate learnt: an exact fraction for the usual
// rates, the learnt one for another.
AVRational EncodedRate(AVRational rate) {
    const double value = av_q2d(rate);
    for (const KnownRate& known : KnownRates) {
        const double knownValue = double(known.numerator) / known.denominator;
        if (std::abs(value - knownValue) <= knownValue * CloseEnough)
            return {known.numerator, known.denominator};
    }
    AVRational reduced;
    av_reduce(&reduced.num, &reduced.den, rate.num, rate.den, 1 << 20);
    return reduced;
}

// Whether a source's first bytes are an M3U playlist's: it names other files and addresses,
// and it is told as such on every FFmpeg (newer FFmpeg releases name an HLS playlist
// only where the file name or its MIME type says so, and a source's name says .wmv).
bool IsPlaylist(std::string_view head) {
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (head.starts_with(ByteOrderMark)) head.remove_prefix(ByteOrderMark.size());
    return head.starts_with("#EXTM3U");
}

// The demuxer a source's first bytes show, or why it is none.
const AVInputFormat* demuxerOf(int fd, ProbeFacts& facts) {
    std::vector<uint8_t> head(HeadBytes + AVPROBE_PADDING_SIZE, 0);
    Reader reader{fd};
    size_t got = 0;
    while (got < HeadBytes) {
        const int read = readPacket(&reader, head.data() + got, int(HeadBytes - got));
        if (read <= 0) break;
        got += size_t(read);
    }
    std::memset(head.data() + got, 0, AVPROBE_PADDING_SIZE);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = int(got);
    if (IsPlaylist({reinterpret_cast<const char*>(head.data()), got})) {
        facts.verdict = ProbeFacts::Verdict::NotAVideo;
        facts.reason = "it holds a playlist (M3U) of other files";
        return nullptr;
    }
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format || SingleFileDemuxerName(*format).empty()) {
        facts.verdict = ProbeFacts::Verdict::NotAVideo;
        facts.reason =
            !format
                ? (got == 0 ? "it is empty" : "its contents are of no known media format")
                : std::string("it holds ") + (format->long_name ? format->long_name : format->name);
        return nullptr;
    }
    facts.demuxer = SingleFileDemuxerName(*format);
    return format;
}

// The first stream of `type` (the encoder's own choice when none is named), and its number
// among the streams of that type, as the encoder counts them; a still picture (cover art)
// is no video stream.
std::pair<const AVStream*, int> firstStreamOf(const AVFormatContext& context, AVMediaType type) {
    int ordinal = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream* stream = context.streams[i];
        if (stream->codecpar->codec_type != type) continue;
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) return {stream, ordinal};
        ++ordinal;
    }
    return {nullptr, -1};
}

constexpr int MostTimedFrames = 300;     // at the start: how many frames' times are read
constexpr int TimedFramesAtEnd = 60;     // and near the end
constexpr int64_t EndWindowSeconds = 4;  // how far before the end those start
constexpr double FrameTolerance = 0.15;  // of a frame: how far a time may stray from its place
// Frames further apart than this (over 190 days at 60 a second) are no grid: crafted times.
constexpr double MostFramesApart = 1e9;

// How the frames of a stream follow each other at a rate, as far as their times show.
struct FrameTimes {
    bool onGrid = true;  // each at a whole number of frames from the first
    // The steps between frames, in frames of the rate: every one a multiple of `gridStep`
    // (their greatest common divisor), and none longer than `longestStep`.
    int64_t gridStep = 0;
    int64_t longestStep = 0;
};

// Reads up to `most` frames of `stream` from where the demuxer stands, and notes how their
// times keep to `rate`.
void timeFrames(AVFormatContext& context, const AVStream& stream, AVRational rate, int most,
                FrameTimes& times) {
    // Time stamps count in ticks of the container (a millisecond in ASF): a tick and a half
    // of rounding is no change of rate.
    const double framesPerTick = av_q2d(stream.time_base) * av_q2d(rate);
    const double tolerance = std::max(FrameTolerance, 1.5 * framesPerTick);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    int64_t first = AV_NOPTS_VALUE, previousPlace = 0;
    for (int timed = 0; times.onGrid && timed < most && av_read_frame(&context, packet) >= 0;
         av_packet_unref(packet)) {
        // Decoding times, which follow each other in the file's order, B-frames or not.
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (packet->stream_index != stream.index || time == AV_NOPTS_VALUE) continue;
        if (first == AV_NOPTS_VALUE) first = time;
        const double frames = (double(time) - double(first)) * framesPerTick;
        times.onGrid = std::abs(frames) <= MostFramesApart &&
                       std::abs(frames - std::round(frames)) <= tolerance;
        if (!times.onGrid) continue;
        const auto place = int64_t(std::round(frames));
        const int64_t step = place - previousPlace;
        if (step > 0) {
            times.gridStep = std::gcd(times.gridStep, step);
            times.longestStep = std::max(times.longestStep, step);
        }
        previousPlace = place;
        ++timed;
    }
    av_packet_free(&packet);
}

// How the frames of `stream` keep to `rate`: at the start (the frames read while the
// streams were analysed come first, so this reads little more) and, where the file can be
// sought in, near its end. A source cut short stops early.
FrameTimes timeFramesOf(AVFormatContext& context, const AVStream& stream, AVRational rate) {
    FrameTimes times;
    timeFrames(context, stream, rate, MostTimedFrames, times);
    const int64_t duration = stream.duration != AV_NOPTS_VALUE
                                 ? av_rescale_q(stream.duration, stream.time_base, AV_TIME_BASE_Q)
                                 : context.duration;
    if (!times.onGrid || duration == AV_NOPTS_VALUE || duration <= 0) return times;
    const int64_t start = context.start_time != AV_NOPTS_VALUE ? context.start_time : 0;
    const int64_t nearEnd =
        start + std::max<int64_t>(0, duration - EndWindowSeconds * AV_TIME_BASE);
    if (av_seek_frame(&context, -1, nearEnd, AVSEEK_FLAG_BACKWARD) >= 0)
        timeFrames(context, stream, rate, TimedFramesAtEnd, times);
    return times;
}

void readStreams(AVFormatContext& context, ProbeFacts& facts) {
    const auto [video, videoOrdinal] = firstStreamOf(context, AVMEDIA_TYPE_VIDEO);
    const auto [audio, audioOrdinal] = firstStreamOf(context, AVMEDIA_TYPE_AUDIO);
    facts.videoStream = videoOrdinal;
    facts.audioStream = audioOrdinal;
    if (audio) {
        const AVCodecParameters& sound = *audio->codecpar;
        facts.hasAudio = true;
        facts.audioChannels = sound.ch_layout.nb_channels;
        facts.audioSampleRate = sound.sample_rate;
    }
    if (!video) return;
    // A video stream with no picture to be found (an index too large for the reader's
    // memory, a track with no frames) leaves the encoder nothing to convert.
    if (video->codecpar->width <= 0 || video->codecpar->height <= 0) {
        facts.verdict = ProbeFacts::Verdict::Unreadable;
        facts.reason = "its video stream holds no picture the reader could find";
        return;
    }
    facts.width = video->codecpar->width;
    facts.height = video->codecpar->height;
    if (video->codecpar->sample_aspect_ratio.num > 0 &&
        video->codecpar->sample_aspect_ratio.den > 0) {
        facts.pixelAspectNumerator = video->codecpar->sample_aspect_ratio.num;
        facts.pixelAspectDenominator = video->codecpar->sample_aspect_ratio.den;
    }
    // The rate the frames' time stamps show, where each frame keeps to it; 60 (which keeps
    // every frame of anything up to that) where they keep none.
    const FrameTimes times = IsFrameRate(video->r_frame_rate)
                                 ? timeFramesOf(context, *video, video->r_frame_rate)
                                 : FrameTimes{.onGrid = false};
    const bool varies = !times.onGrid;
    // The library's rate may be a multiple of the frames' own (FFmpeg 7 gives VC-1 at 24 a
    // second as 48, the rate of its fields; MPEG-4 gives the clock it counts in): where the
    // steps from frame to frame are all multiples of one, the frames keep to that step's
    // rate. Taken at the library's, each frame would be shown twice, or every second dropped.
    AVRational frameRate = video->r_frame_rate;
    int64_t frameStep = 1;  // in steps of the library's rate
    if (times.onGrid && times.gridStep > 1) {
        const AVRational stepped = av_div_q(frameRate, AVRational{int(times.gridStep), 1});
        if (IsFrameRate(stepped)) frameRate = stepped, frameStep = times.gridStep;
    }
    const bool frameEachTick = times.onGrid && times.longestStep <= frameStep;
    const AVRational rate = varies ? AVRational{int(MostKept), 1} : EncodedRate(frameRate);
    facts.rateLearnt = true;
    facts.timing = varies          ? ProbeFacts::Timing::Varies
                   : frameEachTick ? ProbeFacts::Timing::Steady
                                   : ProbeFacts::Timing::WithGaps;
    facts.rateNumerator = rate.num;
    facts.rateDenominator = rate.den;
}

// Out of memory is the one failure that says the file asks too much; any other leaves the
// facts unlearnt, as the encoder may still read what the library cannot.
void noteFailure(int error, ProbeFacts& facts) {
    if (error != AVERROR(ENOMEM)) return;
    facts.verdict = ProbeFacts::Verdict::Unreadable;
    facts.reason = "the reader needed more than " + std::to_string(ProbeLimits::MostMemoryMiB) +
                   " MiB of memory";
}
}  // namespace

namespace {
// The source opened by libavformat through `sourceFd` alone, its streams analysed; null,
// with the facts saying why, when it cannot be. It reads no longer than `limit`.
AVFormatContext* openSource(int sourceFd, ProbeFacts& facts, std::chrono::seconds limit) {
    const AVInputFormat* format = demuxerOf(sourceFd, facts);
    if (!format) return nullptr;
    // Both live as long as the reader process, which ends after its one answer.
    auto* deadline =
        new std::chrono::steady_clock::time_point(std::chrono::steady_clock::now() + limit);
    auto* reader = new Reader{sourceFd};
    constexpr int BufferBytes = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, BufferBytes, 0, reader, readPacket, nullptr, seekTo)
               : nullptr;
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    if (!context) {
        noteFailure(AVERROR(ENOMEM), facts);
        return nullptr;  // the process ends: nothing to free
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseToOpen;
    context->interrupt_callback = {pastDeadline, deadline};
    context->probesize = MostProbedBytes;
    context->max_analyze_duration = 3 * AV_TIME_BASE;
    context->max_streams = MostStreams;
    context->format_whitelist = av_strdup(DemuxerList().c_str());
    int error = avformat_open_input(&context, "", format, nullptr);
    if (error == 0) error = avformat_find_stream_info(context, nullptr);
    if (error >= 0) return context;
    noteFailure(error, facts);
    return nullptr;
}

constexpr std::chrono::seconds ReaderLimit(ProbeLimits::MostSeconds);
}  // namespace

AVFormatContext* OpenWholeSource(int sourceFd, ProbeFacts& facts) {
    return openSource(sourceFd, facts, std::chrono::hours(24 * 365));
}

FirstStreams FirstStreamsOf(const AVFormatContext& context) {
    return {firstStreamOf(context, AVMEDIA_TYPE_VIDEO).first,
            firstStreamOf(context, AVMEDIA_TYPE_AUDIO).first};
}

ProbeFacts ReadStreamFacts(int sourceFd) {
    av_log_set_level(AV_LOG_QUIET);
    ProbeFacts facts;
    if (AVFormatContext* context = openSource(sourceFd, facts, ReaderLimit)) {
        if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
            facts.seconds = double(context->duration) / AV_TIME_BASE;
        readStreams(*context, facts);
    }
    return facts;
}

ProbeFacts CountFrames(int fd) {
    av_log_set_level(AV_LOG_QUIET);
    ProbeFacts count;
    AVFormatContext* context = openSource(fd, count, ReaderLimit);
    if (!context) {
        if (count.verdict == ProbeFacts::Verdict::Media) {
            count.verdict = ProbeFacts::Verdict::Unreadable;
            count.reason = "its streams could not be read";
        }
        return count;
    }
    const AVStream* video = firstStreamOf(*context, AVMEDIA_TYPE_VIDEO).first;
    if (!video) {
        count.verdict = ProbeFacts::Verdict::Unreadable;
        count.reason = "it holds no video stream";
        return count;
    }
    count.frames = 0;
    AVPacket* packet = av_packet_alloc();
    int64_t first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
    int read = packet ? 0 : AVERROR(ENOMEM);
    while (read >= 0 && (read = av_read_frame(context, packet)) >= 0) {
        // An AVI's empty chunk repeats the frame before: it is no frame of its own.
        if (packet->stream_index == video->index && packet->size > 0) {
            ++count.frames;
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE) {
                first = first == AV_NOPTS_VALUE ? time : std::min(first, time);
                last = last == AV_NOPTS_VALUE ? time : std::max(last, time);
            }
        }
        av_packet_unref(packet);
    }
    if (read != AVERROR_EOF) {
        count.verdict = ProbeFacts::Verdict::Unreadable;
        count.reason = "it could not be read to its end";
        return count;
    }
    if (first != AV_NOPTS_VALUE)
        count.framesSeconds = double(last - first) * av_q2d(video->time_base);
    return count;
}
