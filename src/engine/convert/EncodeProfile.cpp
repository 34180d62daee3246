#include "EncodeProfile.h"

#include "engine/system/StreamProbe.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
// The DivX Home Theater profile's limits.
constexpr int MostWidth = 720;
constexpr int MostHeight = 576;         // up to 25 frames a second (PAL)
constexpr int MostHeightAbove25 = 480;  // above 25, up to 30 (NTSC)
constexpr double MostFramesPerSecond = 30.0 + 1e-6;
constexpr int MostAverageKbits = 4000;  // the encoder's average
constexpr int MostRateKbits = 4854;     // the most the buffer below is filled at
constexpr int BufferKbits = 384 * 8;    // 384 KB
constexpr int LeastAverageKbits = 800;  // the standard profile's
constexpr double BitsPerPixel = 0.2;    // enough for home video without waste

QString fraction(long long numerator, long long denominator) {
    const long long common = std::gcd(numerator, denominator);
    numerator /= common, denominator /= common;
    return denominator == 1 ? QString::number(numerator)
                            : QStringLiteral("%1/%2").arg(numerator).arg(denominator);
}

int even(double value) {
    return std::max(2, int(std::lround(value / 2)) * 2);
}

QStringList playersOptions(EncodeQuality quality, const ProbedSource& source) {
    QStringList options;
    // At most 30 frames a second: a 50- or 60-fps source gives every second frame.
    const double rate = double(source.rateNumerator) / source.rateDenominator;
    const int step = rate > MostFramesPerSecond ? int(std::ceil(rate / 30.0 - 1e-6)) : 1;
    options << QStringLiteral("-ofps")
            << fraction(source.rateNumerator, (long long)source.rateDenominator * step);
    QStringList filters;
    if (step > 1) filters << QStringLiteral("framestep=%1").arg(step);

    // Within the profile's frame, with the picture's proportions kept (square pixels out):
    // scaled down, never up, to even sizes.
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

    // MP3 at a constant bit rate, 44.1 or 48 kHz, mono or stereo; none where the source has
    // no sound.
    if (!source.hasAudio) return options << QStringLiteral("-nosound");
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

std::optional<EncodeProfile> EncodeProfileNamed(const QString& name) {
    const QString word = name.trimmed();
    if (word.compare(QLatin1String("standard"), Qt::CaseInsensitive) == 0)
        return EncodeProfile::Standard;
    if (word.compare(QLatin1String("players"), Qt::CaseInsensitive) == 0)
        return EncodeProfile::Players;
    return std::nullopt;
}

QStringList EncoderProfileOptions(EncodeProfile profile, EncodeQuality quality,
                                  const ProbedSource& source) {
    if (profile == EncodeProfile::Players) return playersOptions(quality, source);
    return QStringList{QStringLiteral("-ofps"), source.frameRate, QStringLiteral("-ovc"),
                       QStringLiteral("lavc")}
           << EncoderQualityOptions(quality) << QStringLiteral("-oac") << QStringLiteral("copy");
}
