/*
 * Turns an open video source into a frame-rate argument for the encoder. libavformat probes the
 * descriptor first, and the learnt rate is then matched against a table of usual rates, so small
 * measuring errors vanish. Other rates from 1 to 60 are passed on as a reduced fraction, and the
 * rest fall back to a fixed text.
 */
#include "FrameRate.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <array>
#include <cmath>
#include <optional>

namespace {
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
// Relative to the known rate: 29.98 lies 0.010 from 30000/1001, inside the permitted 0.012, and
// becomes that rate, while 30 lies 0.030 away and stays separate. At 0.0005 the two ranges would
// meet.
constexpr double CloseEnough = 0.0004;  // 30000/1001 and 30 are 0.1% apart
constexpr double MostKept = 60.0;

// The stream's rate as its time stamps tell it; none when the probe cannot tell.
std::optional<AVRational> learntRate(int sourceFd) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* context = nullptr;
    // For a regular file, opening by this path gives libavformat a read position of its own, so
    // the caller's offset in sourceFd stays put.
    const QByteArray path = QStringLiteral("/proc/self/fd/%1").arg(sourceFd).toLatin1();
    if (avformat_open_input(&context, path.constData(), nullptr, nullptr) != 0) return std::nullopt;
    std::optional<AVRational> rate;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // Without a video stream the rate stays empty, which ends as "23.976"; a rate of 0/0 ends
        // as "60".
        if (video >= 0) rate = context->streams[video]->r_frame_rate;
    }
    avformat_close_input(&context);
    return rate;
}
}  // namespace

QString FrameRateArgument(int sourceFd) {
    const std::optional<AVRational> rate = learntRate(sourceFd);
    if (!rate) return QStringLiteral("23.976");
    if (rate->num <= 0 || rate->den <= 0) return QStringLiteral("60");
    const double value = av_q2d(*rate);
    for (const KnownRate& known : KnownRates) {
        const double knownValue = double(known.numerator) / known.denominator;
        if (std::abs(value - knownValue) <= knownValue * CloseEnough)
            return known.denominator == 1
                       ? QString::number(known.numerator)
                       : QStringLiteral("%1/%2").arg(known.numerator).arg(known.denominator);
    }
    if (value > MostKept || value < 1.0) return QStringLiteral("60");
    AVRational reduced;
    // 50/4 comes out as "25/2"; terms above 1048576 are approximated to fit.
    av_reduce(&reduced.num, &reduced.den, rate->num, rate->den, 1 << 20);
    return reduced.den == 1 ? QString::number(reduced.num)
                            : QStringLiteral("%1/%2").arg(reduced.num).arg(reduced.den);
}
