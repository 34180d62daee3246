/*
 * Copies a source's first video stream into several NUT files and its first sound stream into one
 * Matroska file, in a single pass and without decoding. SplitSource reads the packets in file
 * order and hands each one to the CopiedStream that is open for its stream; when a cut is due it
 * finishes the current piece and opens the next. CopiedStream writes through writePacket and
 * seekTo on a bare descriptor. A source that cannot be cut this way ends as Unsuitable, a read or
 * write error as Failed.
 */
#include "VideoSplit.h"

#include "StreamFacts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {
// libavformat 61 made the bytes it hands over constant.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const uint8_t*;
#else
using WrittenBytes = uint8_t*;
#endif

int writePacket(void* opaque, WrittenBytes bytes, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (int done = 0; done < size;) {
        const ssize_t put = ::write(fd, bytes + done, size_t(size - done));
        if (put < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as an I/O error, since retrying it could loop
        // forever.
        if (put <= 0) return AVERROR(put < 0 ? errno : EIO);
        done += int(put);
    }
    return size;
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // A size query must leave the file position where it was, so the end is measured and the old
    // position restored.
    if (whence & AVSEEK_SIZE) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR), end = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, here, SEEK_SET);
        return end;
    }
    // AVSEEK_FORCE is libavformat's own flag and means nothing to lseek, so it is masked out.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// One file of one stream copied from `from` (in the container `format`), written through
// `fd` alone.
class CopiedStream {
public:
    // A constructor that stops early leaves ok_ false; the failure then shows at the first write
    // or at finish.
    CopiedStream(int fd, const AVStream& from, const char* format) : fd_(fd) {
        constexpr int BufferBytes = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(BufferBytes));
        io_ = buffer
                  ? avio_alloc_context(buffer, BufferBytes, 1, &fd_, nullptr, writePacket, seekTo)
                  : nullptr;
        if (!io_ || avformat_alloc_output_context2(&context_, nullptr, format, nullptr) < 0) return;
        context_->pb = io_;
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVStream* stream = avformat_new_stream(context_, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, from.codecpar) < 0) return;
        // The source container's codec tag may not be valid in the new container; with 0 the muxer
        // chooses its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = from.time_base;
        fromTimeBase_ = from.time_base;
        ok_ = avformat_write_header(context_, nullptr) >= 0;
        headerWritten_ = ok_;
    }
    ~CopiedStream() {
        if (context_) avformat_free_context(context_);
        // libavformat may have replaced the buffer since it was allocated, so the one freed is the
        // one io_ holds now.
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    CopiedStream(const CopiedStream&) = delete;
    CopiedStream& operator=(const CopiedStream&) = delete;

    // Writes `packet` with its times moved back by `shift` (in the source stream's units).
    bool write(AVPacket& packet, int64_t shift) {
        if (!ok_) return false;
        if (packet.pts != AV_NOPTS_VALUE) packet.pts -= shift;
        if (packet.dts != AV_NOPTS_VALUE) packet.dts -= shift;
        packet.stream_index = 0;
        // Writing the header may have changed the stream's time base, so the target is read from
        // the stream and not taken from the source.
        av_packet_rescale_ts(&packet, fromTimeBase_, context_->streams[0]->time_base);
        packet.pos = -1;
        ok_ = av_write_frame(context_, &packet) >= 0;
        return ok_;
    }
    bool finish() {
        if (!headerWritten_) return false;
        // The trailer is written even after a failed packet, but the earlier failure still decides
        // the result.
        ok_ = av_write_trailer(context_) >= 0 && ok_;
        avio_flush(io_);
        return ok_ && !io_->error;
    }

private:
    // io_ keeps a pointer to this field, so the object must stay where it was built.
    int fd_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* context_ = nullptr;
    AVRational fromTimeBase_{1, 1};
    bool ok_ = false, headerWritten_ = false;
};

VideoSplit unsuitable(std::string reason) {
    return {VideoSplit::End::Unsuitable, std::move(reason)};
}
VideoSplit failed(std::string reason) {
    return {VideoSplit::End::Failed, std::move(reason)};
}

// Falls back to the decoding time where a packet has no presentation time.
int64_t timeOf(const AVPacket& packet) {
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}
}  // namespace

VideoSplit SplitSource(int source, int sound, const std::vector<int>& pieces, int step) {
    av_log_set_level(AV_LOG_QUIET);
    ProbeFacts facts;
    AVFormatContext* context = OpenWholeSource(source, facts);
    if (!context) return failed(facts.reason);
    const auto [video, audio] = FirstStreamsOf(*context);
    if (!video) return unsuitable("it holds no video stream");
    if (video->codecpar->video_delay > 0)
        return unsuitable("its frames are not stored in the order they are shown");
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0 || pieces.size() < 2)
        return unsuitable("its length is not known");
    // The duration counts in AV_TIME_BASE units: 60,000,000 over 3 pieces gives 20 seconds each.
    const double pieceSeconds = double(context->duration) / AV_TIME_BASE / double(pieces.size());

    std::unique_ptr<CopiedStream> soundCopy =
        audio ? std::make_unique<CopiedStream>(sound, *audio, "matroska") : nullptr;
    std::unique_ptr<CopiedStream> piece;
    size_t written = 0;  // pieces begun
    int64_t first = AV_NOPTS_VALUE, pieceStart = 0, latest = AV_NOPTS_VALUE;
    long long frame = 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return failed("out of memory");
    int read;
    while ((read = av_read_frame(context, packet)) >= 0) {
        if (audio && packet->stream_index == audio->index) {
            if (!soundCopy->write(*packet, 0)) return failed("its sound could not be written");
        } else if (packet->stream_index == video->index) {
            const int64_t time = timeOf(*packet);
            if (time == AV_NOPTS_VALUE) return unsuitable("its frames carry no times");
            // Catches reordered or repeated times that the declared delay did not reveal.
            if (latest != AV_NOPTS_VALUE && time <= latest)
                return unsuitable("its frames are not stored in the order they are shown");
            latest = time;
            if (first == AV_NOPTS_VALUE) first = time;
            const double seconds = double(time - first) * av_q2d(video->time_base);
            // With 20-second pieces, the second starts at the first suitable keyframe at or after
            // 20 seconds and the third at or after 40. Targets count from the first frame, so one
            // late cut does not push back the next.
            const bool cut = !piece || (written < pieces.size() && frame % step == 0 &&
                                        (packet->flags & AV_PKT_FLAG_KEY) &&
                                        seconds >= pieceSeconds * double(written));
            if (cut) {
                if (!piece && !(packet->flags & AV_PKT_FLAG_KEY))
                    return unsuitable("its video does not start on a keyframe");
                if (piece && !piece->finish()) return failed("a piece could not be written");
                // The old piece is destroyed here, so it must have been finished before.
                piece = std::make_unique<CopiedStream>(pieces[written++], *video, "nut");
                pieceStart = time;
            }
            if (!piece->write(*packet, pieceStart)) return failed("a piece could not be written");
            ++frame;
        }
        av_packet_unref(packet);
    }
    // av_read_frame answers negative for errors too; just AVERROR_EOF means the whole source was
    // copied.
    if (read != AVERROR_EOF) return failed("it could not be read to its end");
    // Also covers a video stream without packets, so a piece exists below.
    if (written < pieces.size()) return unsuitable("its video has too few keyframes");
    if (!piece->finish()) return failed("a piece could not be written");
    if (soundCopy && !soundCopy->finish()) return failed("its sound could not be written");
    return {VideoSplit::End::Split, {}};
}
