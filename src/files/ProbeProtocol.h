#pragma once

#include <array>
#include <string_view>

// How the program and its stream probe, veltrano-probe, talk:
//
//   veltrano-probe CALLER-PID      (standard input: a Unix SOCK_SEQPACKET socket)
//
// The probe serves one request at a time until the caller closes the socket, and ends with
// its caller. A request is a message of one byte (FactsRequest or CountRequest, below)
// carrying two descriptors: the source, open for reading,
// and the write end of a pipe for the answer. For each, the probe forks a reader (so the
// libraries are loaded once a batch, not once a file), which confines itself and takes its
// limits before it reads a byte of the source, and writes what it learnt, one fact a line:
//
//   verdict media | not-a-video | unreadable
//   reason TEXT                    why not (with not-a-video and unreadable)
//   demuxer NAME                   libavformat's demuxer that read it ("asf")
//   streams VIDEO AUDIO            the streams the facts below are of, numbered within
//                                  their type as the encoder's -vid and -aid take them
//                                  (-1: none)
//   rate NUMERATOR DENOMINATOR steady | gaps | varies
//                                  the rate the encoder is to keep, and how the frames keep
//                                  to it: each one frame after the other; on the rate but
//                                  with frames missing; or at no constant rate (the rate is
//                                  then 60, and frames are placed by their own times)
//   picture WIDTH HEIGHT PIXEL-ASPECT-NUMERATOR PIXEL-ASPECT-DENOMINATOR
//   sound CHANNELS SAMPLE-RATE     (0: the reader could not tell)
//   length SECONDS                 how long the source says it plays
//   frames COUNT SECONDS           (CountRequest) the first video stream's frames with a
//                                  picture, and the time from the first one to the last
//
// A fact it could not learn is left out. Once the reader has ended, the probe adds one last
// line and closes the answer:
//
//   end exited CODE | end signal NUMBER | end late | end stopped | end unstarted ERRNO
//
// The reader writes into the answer itself, so everything before that line is an
// attacker's word: the caller takes an answer only where its one "end" line is its last,
// the whole answer fits in MostAnswerBytes, and every fact lies in the ranges below.
// A message of one byte, StopByte, without descriptors, ends the reader under way ("end
// stopped"); a reader still running at its time limit is ended too ("end late").
namespace ProbeLimits {
// What a reader may hold beyond what its libraries take to start.
inline constexpr long MostMemoryMiB = 512;
// How long it may read before it gives up by itself, and how much longer it may take
// before it is ended.
inline constexpr int MostSeconds = 5;
inline constexpr int GraceSeconds = 2;
}  // namespace ProbeLimits

// Demuxers that read only the file they are given: the only ones the probe reads with, and
// so the only ones it may name.
inline constexpr std::array<std::string_view, 18> SingleFileDemuxers{
    "asf", "avi", "matroska", "mov",  "mpeg", "mpegts",    "flv", "ogg",   "rm",
    "nut", "dv",  "h264",     "hevc", "m4v",  "mpegvideo", "vc1", "mjpeg", "yuv4mpegpipe"};

// What a fact may be: what the encoder and the home players' profile can use. A reader
// that says more was taken over, or read a crafted file.
namespace ProbeRanges {
inline constexpr int MostAnswerBytes = 4096;
inline constexpr int MostStreamNumber = 127;  // the probe reads at most 128 streams
inline constexpr int MostSide = 16384;        // pixels
inline constexpr int MostAspectTerm = 65535;  // of a pixel's shape: 64/45, 40/33
inline constexpr int MostChannels = 8;        // the encoder mixes no more
inline constexpr int MostSampleRate = 768000;
inline constexpr double LeastFramesPerSecond = 1, MostFramesPerSecond = 61;
inline constexpr long long MostFrames = 1'000'000'000;  // 190 days at 60 a second
inline constexpr double MostSeconds = 1e8;              // 3 years
}  // namespace ProbeRanges

inline constexpr char StopByte = 's';
// The byte of a request: what to learn of the file it carries.
inline constexpr char FactsRequest = 'p';  // the facts above
inline constexpr char CountRequest = 'c';  // its frames, read to the end: "frames N SECONDS"
