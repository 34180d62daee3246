#include "StreamProbe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
// The library, loaded on first use: it brings a hundred more, which a start that converts
// nothing should not wait for.
struct AvFormat {
    decltype(&av_log_set_level) setLogLevel = nullptr;
    decltype(&av_probe_input_format3) probeFormat = nullptr;
    decltype(&avformat_alloc_context) allocContext = nullptr;
    decltype(&avio_alloc_context) allocIo = nullptr;
    decltype(&avio_context_free) freeIo = nullptr;
    decltype(&av_malloc) allocate = nullptr;
    decltype(&av_freep) release = nullptr;
    decltype(&av_strdup) duplicate = nullptr;
    decltype(&avformat_open_input) openInput = nullptr;
    decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
    decltype(&av_find_best_stream) findBestStream = nullptr;
    decltype(&avformat_close_input) closeInput = nullptr;
    decltype(&av_reduce) reduce = nullptr;
    bool loaded = false;
};

const AvFormat& Library() {
    static const AvFormat library = [] {
        AvFormat av;
        void* handle = ::dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                RTLD_NOW | RTLD_LOCAL);
        if (!handle) return av;
        // Its own symbols and those of libavutil, which it loads.
        auto find = [handle](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name));
            return function != nullptr;
        };
        av.loaded = find(av.setLogLevel, "av_log_set_level") &&
                    find(av.probeFormat, "av_probe_input_format3") &&
                    find(av.allocContext, "avformat_alloc_context") &&
                    find(av.allocIo, "avio_alloc_context") &&
                    find(av.freeIo, "avio_context_free") && find(av.allocate, "av_malloc") &&
                    find(av.release, "av_freep") && find(av.duplicate, "av_strdup") &&
                    find(av.openInput, "avformat_open_input") &&
                    find(av.findStreamInfo, "avformat_find_stream_info") &&
                    find(av.findBestStream, "av_find_best_stream") &&
                    find(av.closeInput, "avformat_close_input") && find(av.reduce, "av_reduce");
        if (av.loaded) av.setLogLevel(AV_LOG_QUIET);
        return av;
    }();
    return library;
}

// The demuxers of media containers: none of them follows a playlist or a script, reads an
// image sequence or opens a file of its own (a QuickTime reference would be refused).
constexpr std::array<std::string_view, 10> MediaContainers{
    "asf", "avi", "matroska", "mov", "mpeg", "mpegts", "flv", "ogg", "rm", "nut"};

// The same as the library's whitelist of demuxers.
std::string ContainerList() {
    std::string list;
    for (const std::string_view container : MediaContainers)
        list.append(list.empty() ? "" : ",").append(container);
    return list;
}

bool IsMediaContainer(const AVInputFormat& format) {
    // A demuxer's name lists the names it goes by: "mov,mp4,m4a,3gp,3g2,mj2".
    std::string_view names = format.name;
    while (!names.empty()) {
        const size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        for (const std::string_view container : MediaContainers)
            if (name == container) return true;
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return false;
}

constexpr size_t HeadBytes = 64 * 1024;       // enough for every container's signature
constexpr int64_t MostProbedBytes = 2 << 20;  // what the stream probe may read
constexpr int MostStreams = 64;
constexpr auto MostProbeTime = std::chrono::seconds(5);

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

struct Limits {
    std::chrono::steady_clock::time_point deadline;
    const std::function<bool()>* stopAsked;
    bool stopped = false;
};

int interrupted(void* opaque) {
    auto& limits = *static_cast<Limits*>(opaque);
    if (*limits.stopAsked && (*limits.stopAsked)()) limits.stopped = true;
    return limits.stopped || std::chrono::steady_clock::now() > limits.deadline;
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
    Library().reduce(&reduced.num, &reduced.den, rate.num, rate.den, 1 << 20);
    return reduced;
}

// The container a source's first bytes show, or why it is none.
const AVInputFormat* containerOf(int fd, QString& notAVideo) {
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
    const AVInputFormat* format = Library().probeFormat(&probe, 1, &score);
    if (!format) {
        notAVideo = got == 0 ? QStringLiteral("it is empty")
                             : QStringLiteral("its contents are of no known media format");
        return nullptr;
    }
    if (!IsMediaContainer(*format)) {
        notAVideo =
            QStringLiteral("it holds %1")
                .arg(QString::fromUtf8(format->long_name ? format->long_name : format->name));
        return nullptr;
    }
    return format;
}

// What the streams say: the video's rate as its time stamps tell it (none when the probe
// cannot tell) and its picture, the first sound's channels and rate.
struct Streams {
    std::optional<AVRational> rate;
    int width = 0, height = 0;
    AVRational pixelAspect{1, 1};
    int audioChannels = 0, audioSampleRate = 0;
    bool hasAudio = false;
};

Streams readStreams(int fd, const AVInputFormat* format, Limits& limits) {
    const AvFormat& av = Library();
    Reader reader{fd};
    constexpr int BufferBytes = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av.allocate(BufferBytes));
    AVIOContext* io =
        buffer ? av.allocIo(buffer, BufferBytes, 0, &reader, readPacket, nullptr, seekTo) : nullptr;
    AVFormatContext* context = io ? av.allocContext() : nullptr;
    Streams streams;
    if (context) {
        context->pb = io;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        context->io_open = refuseToOpen;
        context->interrupt_callback = {interrupted, &limits};
        context->probesize = MostProbedBytes;
        context->max_analyze_duration = 3 * AV_TIME_BASE;
        context->max_streams = MostStreams;
        context->format_whitelist = av.duplicate(ContainerList().c_str());
        // On failure the context is freed; the reader is ours.
        if (av.openInput(&context, "", format, nullptr) == 0) {
            if (av.findStreamInfo(context, nullptr) >= 0) {
                const int video =
                    av.findBestStream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
                if (video >= 0) {
                    const AVStream& stream = *context->streams[video];
                    streams.rate = stream.r_frame_rate;
                    streams.width = stream.codecpar->width;
                    streams.height = stream.codecpar->height;
                    if (stream.codecpar->sample_aspect_ratio.num > 0 &&
                        stream.codecpar->sample_aspect_ratio.den > 0)
                        streams.pixelAspect = stream.codecpar->sample_aspect_ratio;
                }
                const int audio =
                    av.findBestStream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
                if (audio >= 0) {
                    const AVCodecParameters& sound = *context->streams[audio]->codecpar;
                    streams.hasAudio = true;
                    streams.audioChannels = sound.ch_layout.nb_channels;
                    streams.audioSampleRate = sound.sample_rate;
                }
            }
            av.closeInput(&context);
        }
    } else if (!io) {
        av.release(&buffer);
    }
    if (io) {
        av.release(&io->buffer);
        av.freeIo(&io);
    }
    return streams;
}
}  // namespace

ProbedSource ProbeSource(int sourceFd, const std::function<bool()>& stopAsked) {
    ProbedSource probed;
    if (!Library().loaded) return probed;  // no library to ask: nothing learnt
    const AVInputFormat* format = containerOf(sourceFd, probed.notAVideo);
    if (!format) {
        probed.verdict = ProbedSource::Verdict::NotAVideo;
        return probed;
    }
    Limits limits{std::chrono::steady_clock::now() + MostProbeTime, &stopAsked};
    const Streams streams = readStreams(sourceFd, format, limits);
    if (limits.stopped) probed.verdict = ProbedSource::Verdict::Stopped;
    if (streams.rate) {
        const AVRational encoded = EncodedRate(*streams.rate);
        probed.rateNumerator = encoded.num;
        probed.rateDenominator = encoded.den;
        probed.frameRate = encoded.den == 1
                               ? QString::number(encoded.num)
                               : QStringLiteral("%1/%2").arg(encoded.num).arg(encoded.den);
    }
    probed.width = streams.width;
    probed.height = streams.height;
    probed.pixelAspectNumerator = streams.pixelAspect.num;
    probed.pixelAspectDenominator = streams.pixelAspect.den;
    probed.audioChannels = streams.audioChannels;
    probed.audioSampleRate = streams.audioSampleRate;
    probed.hasAudio = streams.hasAudio;
    return probed;
}
