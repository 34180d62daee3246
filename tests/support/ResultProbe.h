#pragma once

// What ffprobe reads of a result: its streams, and its video packets against the home
// players' limits.
#include <QJsonObject>
#include <QString>
#include <QStringList>

// ffprobe's JSON answer for `arguments`.
QJsonObject Probe(const QStringList& arguments);
// The first stream of `type` ("video", "audio"); empty when there is none.
QJsonObject StreamOf(const QString& path, const QString& type);

struct VideoPackets {
    double seconds = 0;
    double averageBits = 0;          // a second
    double mostBitsIn10Seconds = 0;  // a second, over the busiest 10 s
    bool withinBuffer = true;
    int mostBFramesInARow = 0;
};
// The first video stream's packets of `path`: its rates over the whole and over every 10 s,
// against the profile's buffer, and its B-frames.
VideoPackets ReadVideoPackets(const QString& path);
