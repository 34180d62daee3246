#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How many bits the encoder spends on the picture.
enum class EncodeQuality {
    // The encoder's own default: 800 kbit/s whatever the frame size. Small files.
    Standard,
    // A constant quantiser, the finest the encoder uses: each frame gets the bits its
    // picture needs, and never coarser than the standard's (whose floor is that same
    // quantiser), so large and busy pictures keep their detail.
    High,
};

// "standard" or "high", in any case and with spaces around; none for anything else.
std::optional<EncodeQuality> EncodeQualityNamed(const QString& name);

// The encoder's options that ask for `quality`, to follow its -ovc lavc.
QStringList EncoderQualityOptions(EncodeQuality quality);
