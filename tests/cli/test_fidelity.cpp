// Results faithful to their sources: picture and sound stay together (the result's frame at
// a time against the source's frames around that time), and what a result may lack is
// warned about.
#include "CliFixtures.h"
#include "Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
const QString RealWorldFolder = QStringLiteral(VELTRANO_REALWORLD_FOLDER);
constexpr int ThumbWidth = 48, ThumbHeight = 27;

struct Frame {
    double time;
    QByteArray pixels;
};

// Small grey pictures of the frames of `path` from `from` on, for `seconds`, with their times:
// each decoded frame once (an AVI's repeats are no frames of their own).
QList<Frame> Thumbnails(const QString& path, double from, double seconds) {
    QProcess ffmpeg;
    // No seek to the start: in an AVI with B-frames, a seek loses frames there.
    const QStringList start = from > 0 ? QStringList{"-ss", QString::number(from)} : QStringList{};
    ffmpeg.start(
        FFMPEG_EXECUTABLE,
        QStringList{"-hide_banner", "-nostats"} + start +
            QStringList{"-i", path, "-t", QString::number(seconds), "-vf",
                        QStringLiteral("scale=%1:%2,showinfo").arg(ThumbWidth).arg(ThumbHeight),
                        "-an", "-fps_mode", "passthrough", "-pix_fmt", "gray", "-f", "rawvideo",
                        "-"});
    ffmpeg.waitForFinished(60'000);
    const QByteArray pixels = ffmpeg.readAllStandardOutput();
    static const QRegularExpression time(QStringLiteral("pts_time:([0-9.]+)"));
    QList<Frame> frames;
    auto match = time.globalMatch(QString::fromUtf8(ffmpeg.readAllStandardError()));
    for (qsizetype at = 0; match.hasNext() && at + ThumbWidth * ThumbHeight <= pixels.size();
         at += ThumbWidth * ThumbHeight)
        frames.append(
            {from + match.next().captured(1).toDouble(), pixels.mid(at, ThumbWidth * ThumbHeight)});
    return frames;
}

long Difference(const QByteArray& a, const QByteArray& b) {
    long sum = 0;
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    return sum;
}

// How far the result's picture at `time` lags behind the source's (seconds; negative: ahead).
double PictureLag(const QString& result, const QString& source, double time) {
    const QList<Frame> shown = Thumbnails(result, time, 0.01);
    if (shown.isEmpty()) return std::numeric_limits<double>::infinity();
    double best = 0;
    long bestDifference = std::numeric_limits<long>::max();
    for (const Frame& frame : Thumbnails(source, time - 1.5, 3.0))
        if (const long d = Difference(frame.pixels, shown.first().pixels); d < bestDifference) {
            bestDifference = d;
            best = frame.time;
        }
    return time - best;
}

// How long the first sound stream of `path` lasts, from the start of the file, as its
// packets say.
double SoundLength(const QString& path) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                              "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(120'000);
    double end = 0;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 2) end = std::max(end, fields[0].toDouble() + fields[1].toDouble());
    }
    return end;
}

// How long the first sound stream of `path` plays, as decoded.
double DecodedSoundSeconds(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(FFMPEG_EXECUTABLE, {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar",
                                     "48000", "-f", "s16le", "-"});
    ffmpeg.waitForFinished(120'000);
    return double(ffmpeg.readAllStandardOutput().size()) / (2 * 48000);
}

// A clip on which an encoder that follows the audio's byte count drifts: its sound says it
// has 3 % more bytes a second than its packets hold, as sources from Windows encoders often
// state their audio's byte rate a little off. Packet times are right; only that header
// field is changed (nAvgBytesPerSec of the WAVEFORMATEX in the ASF stream properties).
void MakeDriftingWmv(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE,
                               {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=duration=20:size=160x120:rate=24", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=20:sample_rate=44100", "-c:v", "wmv2",
                                "-c:a", "wmav2", "-b:a", "64k", "-shortest", path}),
             0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // WMA v2 (0x0161), mono, 44100 Hz, then the average bytes a second.
    const QByteArray format("\x61\x01\x01\x00\x44\xac\x00\x00", 8);
    const qsizetype at = bytes.indexOf(format);
    QVERIFY(at > 0);
    quint32 bytesPerSecond;
    std::memcpy(&bytesPerSecond, bytes.constData() + at + 8, 4);
    bytesPerSecond = bytesPerSecond * 103 / 100;
    std::memcpy(bytes.data() + at + 8, &bytesPerSecond, 4);
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
}

}  // namespace

class TestFidelity : public QObject {
    Q_OBJECT
private slots:
    void pictureStaysWithTheSound_data();
    void pictureStaysWithTheSound();
    void whatAResultMayLackIsWarnedAbout();
    void everyFrameIsKept_data();
    void everyFrameIsKept();
    void highQualityKeepsThePictureClose();
};

void TestFidelity::pictureStaysWithTheSound_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QList<double>>("times");  // of the clip's length when below 1
    QTest::addColumn<double>("within");        // seconds
    QTest::newRow("a clip whose audio header states its byte rate off")
        << "drifting"
        << "standard" << QList<double>{10.1, 15.1, 18.5} << 0.1;
    QTest::newRow("our own test clip") << "own"
                                       << "standard" << QList<double>{3.1, 7.3} << 0.1;
    QTest::newRow("a Windows Media encoder's file (shared/realworld)")
        << "realworld"
        << "standard" << QList<double>{15.1, 30.3, 54.5} << 0.1;
    // For home players the sound is made anew, as MP3, and 60-fps video gives every second
    // frame: picture and sound stay as close.
    const QList<double> quarters{0.25, 0.5, 0.9};
    QTest::newRow("players: a clip whose audio header states its byte rate off")
        << "drifting"
        << "players" << quarters << 0.15;
    QTest::newRow("players: 60 fps") << "sixty"
                                     << "players" << quarters << 0.15;
    QTest::newRow("players: a Windows Media encoder's file (shared/realworld)")
        << "realworld"
        << "players" << quarters << 0.15;
}

void TestFidelity::pictureStaysWithTheSound() {
    QFETCH(QString, clip);
    QFETCH(QString, profile);
    QFETCH(QList<double>, times);
    QFETCH(double, within);
    TestFolder folder;
    QString source = folder.path("in/" + clip + ".wmv");
    if (clip == "drifting") {
        MakeDriftingWmv(source);
    } else if (clip == "own") {
        MakeWmv(source, 10);
    } else if (clip == "sixty") {
        QDir().mkpath(folder.path("in"));
        QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE,
                                   {"-v", "error", "-f", "lavfi", "-i",
                                    "testsrc2=duration=12:size=640x360:rate=60", "-f", "lavfi",
                                    "-i", "sine=frequency=440:duration=12:sample_rate=44100",
                                    "-c:v", "wmv2", "-c:a", "wmav2", "-shortest", source}),
                 0);
    } else {
        source = RealWorldFolder + "/elephants-dream-first-minute.wmv";
        if (!QFile::exists(source))
            QSKIP("no real Windows files at VELTRANO_REALWORLD_FOLDER (../shared/realworld)");
    }
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-q", "--profile", profile, "-o", out, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString result = out + "/" + QFileInfo(source).completeBaseName() + ".avi";
    const double length = ProbeDuration(source);
    for (double time : times) {
        if (time < 1) time *= length;
        const double lag = PictureLag(result, source, time);
        QVERIFY2(std::abs(lag) <= within,
                 qPrintable(QStringLiteral("at %1 s the picture lags %2 s").arg(time).arg(lag)));
    }
    // The sound made anew starts with the picture and lasts as long as the source's.
    if (profile == "players") {
        const double sound = SoundLength(result), sourceSound = SoundLength(source);
        QVERIFY2(
            std::abs(sound - sourceSound) <= within,
            qPrintable(
                QStringLiteral("%1 s of sound, %2 s in the source").arg(sound).arg(sourceSound)));
    }
}

void TestFidelity::whatAResultMayLackIsWarnedAbout() {
    TestFolder folder;
    const QString whole = folder.path("in/whole.wmv");
    MakeWmv(whole, 20);
    WriteFirstHalf(whole, folder.path("in/download.wmv"), false);
    WriteFirstHalf(whole, folder.path("in/capture.wmv"), true);
    const QString tracks = folder.path("in/tracks.wmv");
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE,
                               {"-v",        "error",
                                "-f",        "lavfi",
                                "-i",        "testsrc=duration=3:size=160x120:rate=25",
                                "-f",        "lavfi",
                                "-i",        "sine=frequency=440:duration=3",
                                "-f",        "lavfi",
                                "-i",        "sine=frequency=880:duration=3",
                                "-map",      "0",
                                "-map",      "1",
                                "-map",      "2",
                                "-c:v",      "wmv2",
                                "-c:a",      "wmav2",
                                "-shortest", tracks}),
             0);
    const QString out = folder.makeFolder("out");
    // One at a time, so the files are reported in list order (with several encoders a short
    // file ends first).
    const CliResult run = RunCli({"-q", "-j1", "-o", out, folder.path("in")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QStringList warnings;
    for (const QString& line : run.err.split(u'\n'))
        if (line.startsWith("warning:")) warnings.append(line);
    // The download declares 20 s and holds about 10; the capture declares nothing.
    static const QRegularExpression shortDownload(QStringLiteral(
        "^warning: .*/download.wmv: the result holds (9|10|11)\\.\\d s of the 20\\.0 s the "
        "source declares"));
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(shortDownload.match(warnings.value(0)).hasMatch(), qPrintable(warnings.value(0)));
    QVERIFY2(warnings.value(1).endsWith(
                 "/tracks.wmv: the source has 2 audio tracks; the result holds only the first"),
             qPrintable(warnings.value(1)));
    QVERIFY2(run.err.contains("4 converted (2 with warnings), 0 failed"), qPrintable(run.err));
}

namespace {
// Writes into the header of an ASF file from ffmpeg (which states no rate) an Extended Stream
// Properties object for its first stream, declaring `fps` as the average.
void DeclareAverageFrameRate(const QString& path, double fps) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray extension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65",
                               16);
    const QByteArray properties("\xCB\xA5\xE6\x14\x72\xC6\x32\x43\x83\x99\xA9\x69\x52\x06\x5B\x5A",
                                16);
    // Start and end time, then bit rates, buffer sizes and fullness (plain and alternate),
    // the largest object, flags, stream 1, language 0, the average time per frame (100 ns),
    // no stream names, no payload extensions.
    const QByteArray body =
        LittleEndian(0, 8) + LittleEndian(0, 8) + LittleEndian(100000, 4) + LittleEndian(3000, 4) +
        LittleEndian(0, 4) + LittleEndian(100000, 4) + LittleEndian(3000, 4) + LittleEndian(0, 4) +
        LittleEndian(8000, 4) + LittleEndian(2, 4) + LittleEndian(1, 2) + LittleEndian(0, 2) +
        LittleEndian(quint64(1e7 / fps), 8) + LittleEndian(0, 2) + LittleEndian(0, 2);
    const QByteArray object = properties + LittleEndian(quint64(24 + body.size()), 8) + body;
    const qsizetype at = bytes.indexOf(extension);
    QVERIFY(at > 0);
    // The header, the header extension and its data each grow by the object.
    auto grow = [&](qsizetype sizeAt, int size) {
        const quint64 value = LittleEndianAt(bytes, sizeAt, size);
        bytes.replace(sizeAt, size, LittleEndian(value + quint64(object.size()), size));
    };
    grow(16, 8);
    grow(at + 16, 8);
    grow(at + 42, 4);
    bytes.insert(at + 46, object);
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
}

}  // namespace

// How many of `frames` a player's 30 frames a second can show: each that comes at least
// 1/30 s after the last one shown.
int FramesAtMost30ASecond(const QList<Frame>& frames) {
    int shown = 0;
    double last = -1;
    for (const Frame& frame : frames)
        if (frame.time - last >= 1.0 / 30 - 0.002) ++shown, last = frame.time;
    return shown;
}

// Whether `picture` is closer to `frame` than to `neighbour`: the very frame, not the one
// next to it.
bool IsFrame(const QByteArray& picture, const Frame& frame, const Frame& neighbour) {
    return Difference(picture, frame.pixels) <= Difference(picture, neighbour.pixels);
}

void TestFidelity::everyFrameIsKept_data() {
    QTest::addColumn<QString>("rate");        // the clip's, as ffmpeg is asked for it
    QTest::addColumn<QString>("times");       // its frames' times in ms, if not the rate's
    QTest::addColumn<int>("clock");           // what its MPEG-4 picture counts in; 0: WMV
    QTest::addColumn<int>("soundTracks");     //
    QTest::addColumn<double>("declared");     // what its header says the average is; 0: nothing
    QTest::addColumn<QString>("resultRate");  // the result's, as ffprobe tells it
    QTest::newRow("29.97 fps, a camera's") << "30000/1001"
                                           << "" << 0 << 1 << 0.0 << "30000/1001";
    QTest::newRow("30 fps") << "30"
                            << "" << 0 << 1 << 0.0 << "30/1";
    QTest::newRow("25 fps") << "25"
                            << "" << 0 << 1 << 0.0 << "25/1";
    QTest::newRow("15 fps, a webcam's") << "15"
                                        << "" << 0 << 1 << 0.0 << "15/1";
    QTest::newRow("1 fps, a slide show") << "1"
                                         << "" << 0 << 1 << 0.0 << "1/1";
    QTest::newRow("60 fps") << "60"
                            << "" << 0 << 1 << 0.0 << "60/1";
    QTest::newRow("25 fps, two sound tracks") << "25"
                                              << "" << 0 << 2 << 0.0 << "25/1";
    // As real files do: the header's average is no measure of the rate.
    QTest::newRow("30 fps, declaring 7.9 on average") << "30"
                                                      << "" << 0 << 1 << 7.9 << "30/1";
    // A capture that dropped frames: the ones left keep their places at 30 fps.
    QTest::newRow("30 fps with frames dropped") << "30"
                                                << "trunc(N*4/3)*100/3" << 0 << 1 << 0.0 << "30/1";
    // Frames 17 to 63 ms apart: each keeps a place of its own at 60 fps.
    QTest::newRow("a variable-rate capture") << "25"
                                             << "N*40+mod(N*37\\,23)" << 0 << 1 << 0.0 << "60/1";
    // As screen recorders write them: 10 to 110 ms apart (17 a second on average), and 110
    // to 290 (5 a second).
    QTest::newRow("a screen recording, 17 fps on average")
        << "30"
        << "N*60+trunc(25*sin(N*1.7))" << 0 << 1 << 0.0 << "60/1";
    QTest::newRow("a screen recording, 5 fps on average")
        << "30"
        << "N*200+trunc(90*sin(N*1.3))" << 0 << 1 << 0.0 << "60/1";
    // MPEG-4 counting in 1/48 s: the reader's rate is 48, and every frame two of its steps on.
    QTest::newRow("24 fps, counted in 48ths of a second") << "24"
                                                          << "" << 48 << 1 << 0.0 << "24/1";
    QTest::newRow("a real Windows file at 24 fps") << ""
                                                   << "" << 0 << 1 << 0.0 << "24/1";
}

void TestFidelity::everyFrameIsKept() {
    QFETCH(QString, rate);
    QFETCH(QString, times);
    QFETCH(int, clock);
    QFETCH(int, soundTracks);
    QFETCH(double, declared);
    QFETCH(QString, resultRate);
    TestFolder folder;
    QString source = RealWorldFolder + "/elephants-dream-first-minute.wmv";
    if (rate.isEmpty() && !QFile::exists(source)) QSKIP("the real-world file is not here");
    if (!rate.isEmpty()) {
        source = folder.path("clip.wmv");
        QStringList arguments{"-v",    "error", "-f",
                              "lavfi", "-i",    "testsrc=duration=4:size=320x240:rate=" + rate};
        for (int track = 0; track < soundTracks; ++track)
            arguments << "-f"
                      << "lavfi"
                      << "-i" << QString("sine=duration=4:frequency=%1").arg(440 * (track + 1));
        for (int input = 0; input <= soundTracks; ++input)
            arguments << "-map" << QString::number(input);
        if (!times.isEmpty())
            arguments << "-vf"
                      << "settb=1/1000,setpts=" + times << "-fps_mode"
                      << "passthrough"
                      << "-enc_time_base"
                      << "1/1000";
        if (clock > 0)
            arguments << "-vf" << QString("settb=1/%1").arg(clock) << "-fps_mode"
                      << "passthrough"
                      << "-enc_time_base" << QString("1/%1").arg(clock) << "-c:v"
                      << "mpeg4";
        else
            arguments << "-c:v"
                      << "wmv2";
        QCOMPARE(QProcess::execute("ffmpeg", arguments + QStringList{"-c:a", "wmav2", "-shortest",
                                                                     "-f", "asf", source}),
                 0);
        if (declared > 0) DeclareAverageFrameRate(source, declared);
    }
    const QList<Frame> in = Thumbnails(source, 0, 3600);
    QVERIFY(in.size() >= 4);
    const double sound = DecodedSoundSeconds(source);
    for (const QString profile : {"standard", "players"}) {
        const QString context = QString(QTest::currentDataTag()) + ", profile " + profile;
        const QString out = folder.makeFolder("out-" + profile);
        const CliResult run = RunCli({"-q", "--profile", profile, "-o", out, source});
        QVERIFY2(run.exitCode == 0, qPrintable(context + "\n" + run.err));
        const QString result = out + "/" + QFileInfo(source).completeBaseName() + ".avi";
        // Every frame, the first and the last of them included; for players, every frame
        // up to 30 a second (a 60-fps clip gives every second one).
        const QList<Frame> frames = Thumbnails(result, 0, 3600);
        const int least = profile == "standard" ? in.size() : FramesAtMost30ASecond(in);
        QVERIFY2(frames.size() >= least && frames.size() <= in.size(),
                 qPrintable(QString("%1: %2 frames in, %3 out, at least %4 expected")
                                .arg(context)
                                .arg(in.size())
                                .arg(frames.size())
                                .arg(least)));
        QVERIFY2(IsFrame(frames.first().pixels, in[0], in[1]), qPrintable(context + ": first"));
        if (least == in.size())
            QVERIFY2(IsFrame(frames.last().pixels, in.last(), in[in.size() - 2]),
                     qPrintable(context + ": last"));
        // The first sound track, as long as the source's within a sound packet.
        const double kept = DecodedSoundSeconds(result);
        QVERIFY2(std::abs(kept - sound) <= 0.05,
                 qPrintable(QStringLiteral("%1: %2 s of sound, %3 s in the source")
                                .arg(context)
                                .arg(kept)
                                .arg(sound)));
        if (profile == "standard") QCOMPARE(ProbeStreams(result).first(), "mpeg4," + resultRate);
    }
}

void TestFidelity::highQualityKeepsThePictureClose() {
    // A detailed, moving 1024x768 picture, where the standard's bits fall short.
    TestFolder folder;
    const QString source = folder.path("large.wmv");
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                          "testsrc2=duration=3:size=1024x768:rate=30", "-c:v",
                                          "wmv2", "-q:v", "2", source}),
             0);
    QMap<QString, double> similarity;
    for (const QString quality : {"standard", "high"}) {
        const QString out = folder.makeFolder(quality);
        const CliResult run = RunCli({"-q", "--quality", quality, "-o", out, source});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        similarity[quality] = Similarity(out + "/large.avi", source);
    }
    QVERIFY2(similarity["high"] >= 0.98 && similarity["standard"] < similarity["high"] - 0.01,
             qPrintable(QStringLiteral("SSIM: standard %1, high %2")
                            .arg(similarity["standard"])
                            .arg(similarity["high"])));
}

QTEST_MAIN(TestFidelity)
#include "test_fidelity.moc"
