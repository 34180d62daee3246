#pragma once

// How the program and its stream probe, veltrano-probe, talk:
//
//   veltrano-probe CALLER-PID      (standard input: the source, open for reading)
//
// The probe confines itself before it reads a byte, reads the source through that
// descriptor alone, and writes what it learnt to standard output, one fact a line:
//
//   verdict media | not-a-video | unreadable
//   reason TEXT                    why not (with not-a-video and unreadable)
//   rate NUMERATOR DENOMINATOR     the rate the encoder is to keep
//   picture WIDTH HEIGHT PIXEL-ASPECT-NUMERATOR PIXEL-ASPECT-DENOMINATOR
//   sound CHANNELS SAMPLE-RATE
//
// A fact it could not learn is left out. It ends with the program that started it, and a
// probe that ends without a verdict (killed, crashed) has read nothing that can be trusted.
namespace ProbeLimits {
// What the probe may hold beyond what its libraries take to start.
inline constexpr long MostMemoryMiB = 512;
// How long it may read before it gives up by itself; the caller ends it a little later.
inline constexpr int MostSeconds = 5;
inline constexpr int GraceSeconds = 2;
}  // namespace ProbeLimits
