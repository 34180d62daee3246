#pragma once

#include <QString>

#include <functional>

// What libavformat's stream probe (the library the encoder is built on) learns of a source,
// reading only through the descriptor held: whether it is a media container at all, and the
// rate at which its video frames follow each other.
//
// Only the demuxers of real media containers are used (ASF, AVI, Matroska, MP4/QuickTime,
// MPEG program and transport streams, FLV, Ogg, RealMedia, NUT), never one that follows a
// playlist, a script or an image sequence, and nothing else is ever opened: such a source is
// "not a video file", and neither the probe nor the encoder follows it. The probe reads at
// most a few MiB, gives up after a few seconds, and stops as soon as `stopAsked` says so.
//
// The rate is an encoder argument: the average a Windows Media header declares is often far
// off (7.9 fps for a 30-fps stream), so it is learnt from the frames' own time stamps. An
// AVI needs one constant rate: given the source's, the encoder keeps every frame in its
// place. It is an exact rational for the usual rates ("30000/1001", "25"), the learnt rate
// where it is another constant one, "60" (which keeps every frame of anything up to 60 fps)
// where the frames keep no constant rate, and "23.976" only where nothing can be learnt.
//
// The library is loaded when the first source is probed, so a program that converts
// nothing never pays for it.
struct ProbedSource {
    enum class Verdict { MediaContainer, NotAVideo, Stopped };
    Verdict verdict = Verdict::MediaContainer;
    QString notAVideo;  // why not, in a few words ("it is an HTTP Live Streaming playlist")
    // For a media container: the encoder's -ofps argument, and the same as a fraction;
    // where nothing can be learnt, what the encoder has always been given.
    QString frameRate = QStringLiteral("23.976");
    int rateNumerator = 24000, rateDenominator = 1001;
    // What its streams say, 0 where the probe could not tell: the picture's size and the
    // shape of its pixels (width over height), the first sound's channels and sample rate.
    int width = 0, height = 0;
    int pixelAspectNumerator = 1, pixelAspectDenominator = 1;
    int audioChannels = 0, audioSampleRate = 0;
    bool hasAudio = false;
};

ProbedSource ProbeSource(int sourceFd, const std::function<bool()>& stopAsked = {});
