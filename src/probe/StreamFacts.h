#pragma once

#include <cstdio>
#include <string>

// What a source's streams say, as libavformat reads them through one descriptor and nothing
// else.
//
// Only demuxers that read nothing but the file they are given are used: the media
// containers (ASF, AVI, Matroska, MP4/QuickTime, MPEG program and transport streams, FLV,
// Ogg, RealMedia, NUT, DV) and the elementary video streams (H.264, HEVC, MPEG-4, MPEG, VC-1,
// MJPEG, YUV4MPEG). Never one that follows a playlist, a script or an image sequence: such a
// source is "not a video file", and neither the probe nor the encoder follows it.
//
// The rate is an encoder argument: the average a Windows Media header declares is often far
// off (7.9 fps for a 30-fps stream), so it is learnt from the frames' own time stamps. An
// AVI needs one constant rate: given the source's, the encoder keeps every frame in its
// place. It is an exact rational for the usual rates (30000/1001, 25), the learnt rate where
// it is another constant one, and 60 (which keeps every frame of anything up to 60 fps) where
// the frames keep no constant rate.
struct StreamFacts {
    enum class Verdict { Media, NotAVideo, Unreadable };
    Verdict verdict = Verdict::Media;
    std::string reason;                          // why not, in a few words
    int rateNumerator = 0, rateDenominator = 0;  // 0: not learnt
    int width = 0, height = 0;
    int pixelAspectNumerator = 1, pixelAspectDenominator = 1;
    bool hasAudio = false;
    int audioChannels = 0, audioSampleRate = 0;
};

StreamFacts ReadStreamFacts(int sourceFd);

// As the probe's protocol has them.
void WriteStreamFacts(const StreamFacts& facts, std::FILE* to);
