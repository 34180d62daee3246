#include "StreamFacts.h"

#include "files/ProbeProtocol.h"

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
#include <string_view>
#include <vector>

namespace {
// Demuxers that read only the file they are given.
constexpr std::array<std::string_view, 18> SingleFileDemuxers{
    "asf", "avi", "matroska", "mov",  "mpeg", "mpegts",    "flv", "ogg",   "rm",
    "nut", "dv",  "h264",     "hevc", "m4v",  "mpegvideo", "vc1", "mjpeg", "yuv4mpegpipe"};

// The same as the library's whitelist of demuxers.
std::string DemuxerList() {
    std::string list;
    for (const std::string_view demuxer : SingleFileDemuxers)
        list.append(list.empty() ? "" : ",").append(demuxer);
    return list;
}

bool ReadsOnlyItsFile(const AVInputFormat& format) {
    // A demuxer's name lists the names it goes by: "mov,mp4,m4a,3gp,3g2,mj2".
    std::string_view names = format.name;
    while (!names.empty()) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        for (const std::string_view demuxer : SingleFileDemuxers)
            if (name == demuxer) return true;
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return false;
}

constexpr size_t HeadBytes = 64 * 1024;       // enough for every container's signature
constexpr int64_t MostProbedBytes = 2 << 20;  // what the stream probe may read
constexpr int MostStreams = 64;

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

// The rate the encoder is given for the rate learnt: an exact fraction for the usual rates,
// 60 (which keeps every frame of anything up to that) where the frames keep no constant one.
AVRational EncodedRate(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return {60, 1};
    const double value = av_q2d(rate);
    for (const KnownRate& known : KnownRates) {
        const double knownValue = double(known.numerator) / known.denominator;
        if (std::abs(value - knownValue) <= knownValue * CloseEnough)
            return {known.numerator, known.denominator};
    }
    if (value > MostKept || value < 1.0) return {60, 1};
    AVRational reduced;
    av_reduce(&reduced.num, &reduced.den, rate.num, rate.den, 1 << 20);
    return reduced;
}

// The demuxer a source's first bytes show, or why it is none.
const AVInputFormat* demuxerOf(int fd, StreamFacts& facts) {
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
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format || !ReadsOnlyItsFile(*format)) {
        facts.verdict = StreamFacts::Verdict::NotAVideo;
        facts.reason =
            !format
                ? (got == 0 ? "it is empty" : "its contents are of no known media format")
                : std::string("it holds ") + (format->long_name ? format->long_name : format->name);
        return nullptr;
    }
    return format;
}

void readStreams(const AVFormatContext& context, StreamFacts& facts) {
    const int video = av_find_best_stream(const_cast<AVFormatContext*>(&context),
                                          AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
        const AVStream& stream = *context.streams[video];
        // A video stream with no picture to be found (an index too large for the reader's
        // memory, a track with no frames) leaves the encoder nothing to convert.
        if (stream.codecpar->width <= 0 || stream.codecpar->height <= 0) {
            facts.verdict = StreamFacts::Verdict::Unreadable;
            facts.reason = "its video stream holds no picture the reader could find";
            return;
        }
        const AVRational rate = EncodedRate(stream.r_frame_rate);
        facts.rateNumerator = rate.num;
        facts.rateDenominator = rate.den;
        facts.width = stream.codecpar->width;
        facts.height = stream.codecpar->height;
        if (stream.codecpar->sample_aspect_ratio.num > 0 &&
            stream.codecpar->sample_aspect_ratio.den > 0) {
            facts.pixelAspectNumerator = stream.codecpar->sample_aspect_ratio.num;
            facts.pixelAspectDenominator = stream.codecpar->sample_aspect_ratio.den;
        }
    }
    const int audio = av_find_best_stream(const_cast<AVFormatContext*>(&context),
                                          AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) {
        const AVCodecParameters& sound = *context.streams[audio]->codecpar;
        facts.hasAudio = true;
        facts.audioChannels = sound.ch_layout.nb_channels;
        facts.audioSampleRate = sound.sample_rate;
    }
}

// Out of memory is the one failure that says the file asks too much; any other leaves the
// facts unlearnt, as the encoder may still read what the library cannot.
void noteFailure(int error, StreamFacts& facts) {
    if (error != AVERROR(ENOMEM)) return;
    facts.verdict = StreamFacts::Verdict::Unreadable;
    facts.reason = "the reader needed more than " + std::to_string(ProbeLimits::MostMemoryMiB) +
                   " MiB of memory";
}
}  // namespace

StreamFacts ReadStreamFacts(int sourceFd) {
    av_log_set_level(AV_LOG_QUIET);
    StreamFacts facts;
    const AVInputFormat* format = demuxerOf(sourceFd, facts);
    if (!format) return facts;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(ProbeLimits::MostSeconds);
    Reader reader{sourceFd};
    constexpr int BufferBytes = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, BufferBytes, 0, &reader, readPacket, nullptr, seekTo)
               : nullptr;
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    if (!context) {
        noteFailure(AVERROR(ENOMEM), facts);
        return facts;  // the process ends: nothing to free
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseToOpen;
    context->interrupt_callback = {pastDeadline, &deadline};
    context->probesize = MostProbedBytes;
    context->max_analyze_duration = 3 * AV_TIME_BASE;
    context->max_streams = MostStreams;
    context->format_whitelist = av_strdup(DemuxerList().c_str());
    int error = avformat_open_input(&context, "", format, nullptr);
    if (error == 0 && (error = avformat_find_stream_info(context, nullptr)) >= 0)
        readStreams(*context, facts);
    noteFailure(error, facts);
    return facts;
}

void WriteStreamFacts(const StreamFacts& facts, std::FILE* to) {
    static constexpr const char* Verdicts[] = {"media", "not-a-video", "unreadable"};
    std::fprintf(to, "verdict %s\n", Verdicts[int(facts.verdict)]);
    if (!facts.reason.empty()) {
        std::string reason = facts.reason;  // one line, whatever a container calls itself
        for (char& character : reason)
            if (character == '\n' || character == '\r') character = ' ';
        std::fprintf(to, "reason %s\n", reason.c_str());
    }
    if (facts.rateNumerator > 0)
        std::fprintf(to, "rate %d %d\n", facts.rateNumerator, facts.rateDenominator);
    if (facts.width > 0 && facts.height > 0)
        std::fprintf(to, "picture %d %d %d %d\n", facts.width, facts.height,
                     facts.pixelAspectNumerator, facts.pixelAspectDenominator);
    if (facts.hasAudio)
        std::fprintf(to, "sound %d %d\n", facts.audioChannels, facts.audioSampleRate);
}
