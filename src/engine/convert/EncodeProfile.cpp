#include "EncodeProfile.h"

#include "engine/helpers/StreamProbe.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
// The DivX Home Theater profile's limits.
constexpr int MostWidth = 720;
constexpr int MostHeight = 576;         // up to 25 frames a second (PAL)
constexpr int MostHeightAbove25 = 480;  // above 25, up to 30 (NTSC)
constexpr double MostFramesPerSecond = 30.0 + 1e-6;
constexpr int BufferKbits = 384 * 8;  // 384 KB, filled at 4.854 Mbit/s at most
// 4 Mbit/s on average. The encoder's one-pass rate control strays a few per cent from the
// average it is asked for, and spends up to its buffer's worth beyond it where the picture
// asks; so it is asked for less, and its buffer is filled at a rate that keeps every 10
// seconds within the average even with the whole buffer spent in them: 3690 * 10 + 3072 is
// below 40000 kbit. Below 4.854 Mbit/s, that buffer can never overflow a player's.
constexpr int MostAverageKbits = 3600;
constexpr int MostRateKbits = 3690;
constexpr int LeastAverageKbits = 800;         // the standard profile's
constexpr double BitsPerPixel = 0.2;           // enough for home video without waste
constexpr int LeastSide = 16;                  // the encoder's smallest picture
constexpr double PlayersFramesPerSecond = 30;  // for frames that keep no constant rate

QString fraction(long long numerator, long long denominator) {
    const long long common = std::gcd(numerator, denominator);
    numerator /= common, denominator /= common;
    return denominator == 1 ? QString::number(numerator)
                            : QStringLiteral("%1/%2").arg(numerator).arg(denominator);
}

int even(double value) {
    return std::max(LeastSide, int(std::lround(value / 2)) * 2);
}

QStringList playersVideoOptions(EncodeQuality quality, const ProbeFacts& source) {
    QStringList options;
    // At most 30 frames a second: a source at a constant 50 or 60 gives every second frame;
    // frames that keep no constant rate are placed at 30 by their own times, and only one
    // that comes within 1/30 s of the one before goes.
    const bool varies = source.timing == ProbeFacts::Timing::Varies;
    const double rate =
        varies ? PlayersFramesPerSecond : double(source.rateNumerator) / source.rateDenominator;
    const int step = FrameStep(EncodeProfile::Players, source);
    options << QStringLiteral("-ofps")
            << (varies ? QString::number(PlayersFramesPerSecond)
                       : fraction(source.rateNumerator, (long long)source.rateDenominator * step));
    QStringList filters;
    if (step > 1) filters << QStringLiteral("framestep=%1").arg(step);

    // Within the profile's frame, with the picture's proportions kept (square pixels out):
    // scaled down, never up, to even sizes, and never below the encoder's smallest side
    // (a picture of extreme proportions keeps them as far as that allows).
    int width = source.width, height = source.height;
    if (width > 0 && height > 0) {
        const double shown =
            double(width) * source.pixelAspectNumerator / source.pixelAspectDenominator;
        const int mostHeight = rate / step > 25.0 + 1e-6 ? MostHeightAbove25 : MostHeight;
        const double scale = std::min({1.0, MostWidth / shown, double(mostHeight) / height});
        const int scaledWidth = even(shown * scale), scaledHeight = even(height * scale);
        if (scaledWidth != width || scaledHeight != height) {
            filters << QStringLiteral("scale=%1:%2").arg(scaledWidth).arg(scaledHeight);
            width = scaledWidth, height = scaledHeight;
        }
    }
    if (!filters.isEmpty()) options << QStringLiteral("-vf") << filters.join(u',');

    // The best that fits: the profile's highest average, or what the picture needs.
    const double framesPerSecond = rate / step;
    const int kbits = quality == EncodeQuality::High || width <= 0
                          ? MostAverageKbits
                          : std::clamp(int(BitsPerPixel * width * height * framesPerSecond / 1000),
                                       LeastAverageKbits, MostAverageKbits);
    options << QStringLiteral("-ovc") << QStringLiteral("lavc") << QStringLiteral("-lavcopts")
            << QStringLiteral(
                   "vcodec=mpeg4:vbitrate=%1:vrc_maxrate=%2:vrc_buf_size=%3:"
                   "vmax_b_frames=1:autoaspect")
                   .arg(kbits)
                   .arg(MostRateKbits)
                   .arg(BufferKbits)
            << QStringLiteral("-ffourcc") << QStringLiteral("XVID");
    return options;
}

QStringList playersSoundOptions(EncodeQuality quality, const ProbeFacts& source) {
    // MP3 at a constant bit rate, 44.1 or 48 kHz, mono or stereo; none where the source has
    // no sound.
    if (!source.hasAudio) return {QStringLiteral("-nosound")};
    QStringList options;
    const int channels = std::clamp(source.audioChannels, 1, 2);
    const int sampleRate = source.audioSampleRate == 48000 ? 48000 : 44100;
    const int audioKbits = quality == EncodeQuality::High ? 192 : channels == 1 ? 128 : 160;
    options << QStringLiteral("-oac") << QStringLiteral("mp3lame") << QStringLiteral("-lameopts")
            << QStringLiteral("cbr:br=%1").arg(audioKbits) << QStringLiteral("-srate")
            << QString::number(sampleRate);
    if (source.audioChannels > 2) {
        // Mixed down: the first two channels to their sides, every other one to both.
        QStringList gains{QStringLiteral("1:0"), QStringLiteral("0:1")};
        for (int channel = 2; channel < source.audioChannels; ++channel)
            gains << QStringLiteral("0.5:0.5");
        options << QStringLiteral("-channels") << QString::number(source.audioChannels)
                << QStringLiteral("-af") << QStringLiteral("pan=2:") + gains.join(u':');
    } else {
        options << QStringLiteral("-channels") << QString::number(channels);
    }
    return options;
}
}  // namespace

long long MostResultBytes(EncodeProfile profile, EncodeQuality quality, const ProbeFacts& source,
                          long long sourceBytes) {
    if (source.seconds <= 0 || source.width <= 0 || source.height <= 0 || !source.rateLearnt)
        return 0;
    constexpr double Slack = 64.0 * 1024 * 1024;
    const double seconds = source.seconds;
    double bytes = 0;
    if (profile == EncodeProfile::Players) {
        bytes = (MostRateKbits + 192) * 1000.0 / 8 * seconds;
    } else {
        const double bitsPerPixel = quality == EncodeQuality::High ? 24 : 12;
        const double framesPerSecond = source.timing == ProbeFacts::Timing::Varies
                                           ? 60
                                           : double(source.rateNumerator) / source.rateDenominator;
        bytes = bitsPerPixel / 8 * source.width * source.height * framesPerSecond * seconds +
                double(sourceBytes);
    }
    return (long long)std::min(2 * bytes + Slack, 9e18);
}

double ExpectedResultBytes(EncodeProfile profile, EncodeQuality quality, const ProbeFacts& source,
                           long long sourceBytes) {
    const double seconds = std::max(0.0, source.seconds);
    if (profile == EncodeProfile::Players) return (MostRateKbits + 192) * 1000.0 / 8 * seconds;
    const double pictureBits = (quality == EncodeQuality::High ? 3e6 : 1e6) * seconds;
    return std::max(pictureBits / 8, double(sourceBytes)) + double(sourceBytes) / 10;
}

int FrameStep(EncodeProfile profile, const ProbeFacts& source) {
    if (profile != EncodeProfile::Players || source.timing == ProbeFacts::Timing::Varies ||
        source.rateDenominator <= 0)
        return 1;
    const double rate = double(source.rateNumerator) / source.rateDenominator;
    return rate > MostFramesPerSecond ? int(std::ceil(rate / 30.0 - 1e-6)) : 1;
}

std::optional<EncodeProfile> EncodeProfileNamed(const QString& name) {
    const QString word = name.trimmed();
    if (word.compare(QLatin1String("standard"), Qt::CaseInsensitive) == 0)
        return EncodeProfile::Standard;
    if (word.compare(QLatin1String("players"), Qt::CaseInsensitive) == 0)
        return EncodeProfile::Players;
    return std::nullopt;
}

QString WhatProfileLacks(EncodeProfile profile, const ProbeFacts& source) {
    if (profile != EncodeProfile::Players) return {};
    // The profile's limits are set from these: without them a result could break them, or
    // leave out the source's sound.
    if (!source.streamsLearnt) return QStringLiteral("the reader could not learn its streams");
    if (source.videoStream < 0) return QStringLiteral("it holds no video stream");
    if (source.width <= 0 || source.height <= 0)
        return QStringLiteral("the reader could not learn its picture's size");
    if (!source.rateLearnt) return QStringLiteral("the reader could not learn its frame rate");
    return {};
}

QString FrameRateArgument(const ProbeFacts& source) {
    // What the encoder has always been given where nothing could be learnt.
    if (!source.rateLearnt) return QStringLiteral("23.976");
    if (source.rateDenominator == 1) return QString::number(source.rateNumerator);
    return QStringLiteral("%1/%2").arg(source.rateNumerator).arg(source.rateDenominator);
}

QStringList EncoderVideoOptions(EncodeProfile profile, EncodeQuality quality,
                                const ProbeFacts& source) {
    if (profile == EncodeProfile::Players) return playersVideoOptions(quality, source);
    return QStringList{QStringLiteral("-ofps"), FrameRateArgument(source), QStringLiteral("-ovc"),
                       QStringLiteral("lavc")}
           << EncoderQualityOptions(quality);
}

QStringList EncoderSoundOptions(EncodeProfile profile, EncodeQuality quality,
                                const ProbeFacts& source) {
    if (profile == EncodeProfile::Players) return playersSoundOptions(quality, source);
    return {QStringLiteral("-oac"), QStringLiteral("copy")};
}

QStringList EncoderProfileOptions(EncodeProfile profile, EncodeQuality quality,
                                  const ProbeFacts& source) {
    return EncoderVideoOptions(profile, quality, source) +
           EncoderSoundOptions(profile, quality, source);
}
