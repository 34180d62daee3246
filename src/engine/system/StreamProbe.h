#pragma once

#include <QString>

#include <functional>

// What the stream probe (veltrano-probe, in the program folder) learns of a source: whether
// it is a video at all, the rate at which its frames follow each other, its picture and its
// sound. The probe parses the source in a sandboxed process of its own, with limits on
// memory and time (see ProbeProtocol.h and StreamFacts.h): nothing of a source is parsed in
// this process, and a crash, a hang or a greedy file there fails that one file.
struct ProbedSource {
    enum class Verdict { MediaContainer, NotAVideo, Unreadable, Stopped };
    Verdict verdict = Verdict::MediaContainer;
    // Why not a video ("it holds Apple HTTP Live Streaming"), or why it could not be read
    // ("the reader stopped on signal 11 (Segmentation fault)").
    QString reason;
    // Why the reader could not be started (errno), or 0.
    int systemError = 0;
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

// Probes the source open as `sourceFd` with the probe program `prober`; ends the probe at
// once when `stopAsked` says so.
ProbedSource ProbeSource(const QString& prober, int sourceFd,
                         const std::function<bool()>& stopAsked = {});
