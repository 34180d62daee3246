#pragma once

#include "EncodeQuality.h"

#include <QString>
#include <QStringList>

#include <optional>

struct ProbeFacts;

// What the results are made for.
enum class EncodeProfile {
    // The encoder's MPEG-4 video (FourCC FMP4) with the source's sound copied as it is, at the
    // source's size and rate: every computer player plays it.
    Standard,
    // Home players that read DivX/Xvid AVI (TVs' USB ports, DVD/DivX, car and portable
    // players): MPEG-4 Part 2 video tagged XVID within the DivX Home Theater profile (at most
    // 720x576 up to 25 frames a second, 720x480 above; at most 30 frames a second; 4 Mbit/s
    // on average, a 384 KB buffer filled at 4.854 Mbit/s at most; no quarter-pixel or global
    // motion; at most one B-frame), with MP3 sound (constant bit rate, 44.1 or 48 kHz, at
    // most two channels).
    Players,
};

// "standard" or "players", in any case and with spaces around; none for anything else.
std::optional<EncodeProfile> EncodeProfileNamed(const QString& name);

// Why `source`, as the stream probe saw it, cannot be made to fit `profile`: what the probe
// could not learn that the profile's limits depend on. Empty when it can.
QString WhatProfileLacks(EncodeProfile profile, const ProbeFacts& source);

// The encoder's -ofps value for `source`: its rate as a fraction ("30000/1001", "25").
QString FrameRateArgument(const ProbeFacts& source);

// The encoder's options for the picture and the sound, from its -ofps on (frame rate,
// filters, video and audio codecs with their settings), for `source` as the stream probe saw
// it.
QStringList EncoderProfileOptions(EncodeProfile profile, EncodeQuality quality,
                                  const ProbeFacts& source);
// Those for the picture alone (from -ofps to the video codec's settings), and for the sound
// alone.
QStringList EncoderVideoOptions(EncodeProfile profile, EncodeQuality quality,
                                const ProbeFacts& source);
QStringList EncoderSoundOptions(EncodeProfile profile, EncodeQuality quality,
                                const ProbeFacts& source);

// The most bytes a result of `source` can need: twice what the profile's bit rates allow
// over the source's stated length, with copied sound as large as the whole source
// (`sourceBytes`), plus 64 MiB. Players: 3.69 Mbit/s of video at most and 192 kbit/s of MP3;
// standard: the picture's raw size (12 bits a pixel; 24 at high quality, whose fixed
// quantiser follows no bit rate) at its rate. 0 (no bound) where the probe learnt no length,
// picture or rate.
long long MostResultBytes(EncodeProfile profile, EncodeQuality quality, const ProbeFacts& source,
                          long long sourceBytes);
// About how large a result of `source` comes out, for setting room aside: players at the
// profile's highest rates; standard at 1 Mbit/s of picture (3 at high quality) or the
// source's size, whichever is more, and its sound.
double ExpectedResultBytes(EncodeProfile profile, EncodeQuality quality, const ProbeFacts& source,
                           long long sourceBytes);
// A result of `profile` keeps every how many-th frame of `source` (players: every second
// one of 50 or 60 a second).
int FrameStep(EncodeProfile profile, const ProbeFacts& source);
