#pragma once

#include "protocol/ProbeCodec.h"

struct AVFormatContext;
struct AVStream;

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
// place. It is an exact rational for the usual rates (30000/1001, 25) and the learnt rate
// where it is another constant one, as long as every frame read keeps to it. Where the
// frames keep no constant rate (screen recordings, phones), it is 60, which gives every
// frame a place of its own up to that, and the rate is said to vary: frames are then placed
// by their own times, and one that comes too soon after another may go. Where they keep
// to the rate, the probe tells too whether they follow each other without gaps (in the
// frames it reads at the start and near the end): the encoder then takes each frame as the
// next, which keeps the last one of a stream the decoder hands over late (B-frames); where
// a frame is missing (a capture that dropped some), the one before is repeated in its place.
//
// The encoder is told the demuxer found here (one of the above), so it reads the source as
// the probe did, and never as a playlist, whatever its own guess would be. The streams are
// the first video and the first sound stream, numbered within their type as
// the encoder numbers them (-vid, -aid), so that it converts the very streams measured here.
ProbeFacts ReadStreamFacts(int sourceFd);

// The frames of a file's first video stream, read to its end: how many hold a picture (an
// AVI's repeats do not), and how far apart the first and the last one's times are (frames,
// framesSeconds). For checking a result against its source; a file that cannot be read to
// its end within the reader's time is unreadable.
ProbeFacts CountFrames(int fd);

// The source opened as ReadStreamFacts opens it, for reading to its end: without the
// reader's time limit (whoever waits for it ends it). Null, with `facts` saying why, when it
// cannot be; it lives as long as the process.
AVFormatContext* OpenWholeSource(int sourceFd, ProbeFacts& facts);
// The first video and the first sound stream, as ReadStreamFacts measures them (no cover
// art); null where there is none.
struct FirstStreams {
    const AVStream* video;
    const AVStream* audio;
};
FirstStreams FirstStreamsOf(const AVFormatContext& context);
