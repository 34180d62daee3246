#include "ResultProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>

QJsonObject Probe(const QStringList& arguments) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", QStringList{"-v", "error", "-of", "json"} + arguments);
    ffprobe.waitForFinished(120'000);
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject StreamOf(const QString& path, const QString& type) {
    for (const QJsonValue stream : Probe({"-show_streams", path})["streams"].toArray())
        if (stream["codec_type"].toString() == type) return stream.toObject();
    return {};
}

namespace {
// The video packets against the profile's buffer of 384 KB, filled at `rate` bits a second
// and each frame taken out as it is decoded: it must never run dry.
bool WithinBuffer(const QJsonArray& packets, double rate) {
    constexpr double BufferBits = 384 * 1024 * 8;
    double buffer = BufferBits, previous = 0;
    for (const QJsonValue packet : packets) {
        const double time = packet["dts_time"].toString().toDouble();
        buffer = std::min(BufferBits, buffer + (time - previous) * rate) -
                 packet["size"].toString().toDouble() * 8;
        if (buffer < 0) return false;
        previous = time;
    }
    return true;
}

}  // namespace

VideoPackets ReadVideoPackets(const QString& path) {
    VideoPackets read;
    const QJsonArray packets =
        Probe({"-select_streams", "v:0", "-show_entries", "packet=dts_time,size", path})["packets"]
            .toArray();
    double bits = 0;
    for (const QJsonValue packet : packets) bits += packet["size"].toString().toDouble() * 8;
    read.seconds = packets.isEmpty() ? 0 : packets.last()["dts_time"].toString().toDouble();
    read.averageBits = read.seconds > 0 ? bits / read.seconds : 0;
    // Every 10 s from each packet on (the whole file where it is shorter).
    for (qsizetype from = 0, to = 0; from < packets.size(); ++from) {
        const double start = packets[from]["dts_time"].toString().toDouble();
        double inWindow = 0;
        for (to = from;
             to < packets.size() && packets[to]["dts_time"].toString().toDouble() < start + 10;
             ++to)
            inWindow += packets[to]["size"].toString().toDouble() * 8;
        read.mostBitsIn10Seconds = std::max(read.mostBitsIn10Seconds,
                                            inWindow / std::min(10.0, std::max(read.seconds, 1.0)));
        if (to == packets.size()) break;
    }
    // The peak within 8 Mbit/s over the buffer, and the profile's most, 4.854 Mbit/s.
    read.withinBuffer = WithinBuffer(packets, 8'000'000) && WithinBuffer(packets, 4'854'000);
    int inARow = 0;
    for (const QJsonValue frame :
         Probe({"-select_streams", "v:0", "-show_entries", "frame=pict_type", path})["frames"]
             .toArray()) {
        inARow = frame["pict_type"].toString() == "B" ? inARow + 1 : 0;
        read.mostBFramesInARow = std::max(read.mostBFramesInARow, inARow);
    }
    return read;
}
