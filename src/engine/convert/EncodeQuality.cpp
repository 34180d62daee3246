/*
 * Maps a quality's setting word to its value, and that value to the options
 * EncoderProfileOptions() adds after -ovc lavc for the standard profile.
 */
#include "EncodeQuality.h"

std::optional<EncodeQuality> EncodeQualityNamed(const QString& name) {
    const QString word = name.trimmed();
    if (word.compare(QLatin1String("standard"), Qt::CaseInsensitive) == 0)
        return EncodeQuality::Standard;
    if (word.compare(QLatin1String("high"), Qt::CaseInsensitive) == 0) return EncodeQuality::High;
    return std::nullopt;
}

QStringList EncoderQualityOptions(EncodeQuality quality) {
    switch (quality) {
        case EncodeQuality::Standard:
            return {};
        case EncodeQuality::High:
            // 2 is the encoder's finest quantiser (its default vqmin).
            return {QStringLiteral("-lavcopts"), QStringLiteral("vqscale=2")};
    }
    // Reached only by a value outside the enum, which gets no options, as Standard does.
    return {};
}
