// Results for home players (--profile players): each limit of the DivX Home Theater profile
// checked on real encodes, on the result itself: its streams as ffprobe reads them, its
// video packets for the bit rates and the buffer, its frames for the B-frames.
#include "CliFixtures.h"
#include "Fixtures.h"
#include "ResultProbe.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

namespace {
const QString RealWorldFile =
    QStringLiteral(VELTRANO_REALWORLD_FOLDER "/elephants-dream-first-minute.wmv");

// How many frames the first video stream holds, as its packets are counted to the end.
double SourceFrames(const QString& path) {
    const QJsonArray streams =
        Probe({"-count_packets", "-select_streams", "v:0", "-show_streams", path})["streams"]
            .toArray();
    return streams.first()["nb_read_packets"].toString().toDouble();
}

double RateOf(const QString& rate) {
    return rate.section(u'/', 0, 0).toDouble() / std::max(1.0, rate.section(u'/', 1, 1).toDouble());
}

// A clip as a camera or a phone hands it over: WMV video with `sound` ("" for none).
void MakeClip(const QString& path, const QString& picture, const QStringList& sound) {
    QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i", picture};
    if (!sound.isEmpty())
        arguments << "-f"
                  << "lavfi"
                  << "-i" << sound.first();
    arguments << "-t"
              << "8"
              << "-c:v"
              << "wmv2"
              << "-q:v"
              << "3";
    arguments << (sound.isEmpty() ? QStringList{"-an"} : sound.mid(1)) << "-f"
              << "asf" << path;
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, arguments), 0);
}

}  // namespace

class TestPlayers : public QObject {
    Q_OBJECT
private slots:
    void resultsFitTheHomePlayersProfile_data();
    void resultsFitTheHomePlayersProfile();
    void resultsKeepTheSourcesDateAndTags();
    void sourcesBeyondTheUsualFitOrFailClearly_data();
    void sourcesBeyondTheUsualFitOrFailClearly();
};

void TestPlayers::resultsFitTheHomePlayersProfile_data() {
    QTest::addColumn<QString>("picture");    // an ffmpeg source; empty: the real file
    QTest::addColumn<QStringList>("sound");  // its source, then its codec's options
    QTest::addColumn<QSize>("size");         // the result's
    QTest::addColumn<QString>("rate");       // the result's
    QTest::addColumn<int>("channels");       // the result's; 0: no sound
    QTest::addColumn<int>("sampleRate");
    const QStringList stereo{"sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "wmav2"};
    const QStringList surround{"sine=frequency=440:sample_rate=48000", "-ac", "6", "-c:a", "ac3"};
    const QStringList mono{"sine=frequency=440:sample_rate=22050", "-ac", "1", "-c:a", "wmav2"};
    // 1280x720 at 60: every second frame, and scaled down to the profile's width.
    QTest::newRow("1280x720, 60 fps, stereo")
        << "testsrc2=size=1280x720:rate=60" << stereo << QSize(720, 406) << "30/1" << 2 << 44100;
    // Windows Media sound holds two channels at most; AC-3 in the same container has six.
    QTest::newRow("1920x1080, 30000/1001 fps, 5.1 sound")
        << "testsrc2=size=1920x1080:rate=30000/1001" << surround << QSize(720, 406) << "30000/1001"
        << 2 << 48000;
    QTest::newRow("320x240, 15 fps, mono: never scaled up")
        << "testsrc2=size=320x240:rate=15" << mono << QSize(320, 240) << "15/1" << 1 << 44100;
    QTest::newRow("640x480, 25 fps, no sound")
        << "testsrc2=size=640x480:rate=25" << QStringList{} << QSize(640, 480) << "25/1" << 0 << 0;
    // Noise in every pixel: as much as a picture can ask of the rate control.
    QTest::newRow("720x480, 30000/1001 fps, noise")
        << "testsrc2=size=720x480:rate=30000/1001,noise=alls=40:allf=t" << stereo << QSize(720, 480)
        << "30000/1001" << 2 << 44100;
    // VC-1 at 24 fps, which FFmpeg 7 states as 48 (the rate of its fields).
    QTest::newRow("a Windows Media encoder's file (shared/realworld)")
        << QString() << QStringList{} << QSize() << "24/1" << 2 << 44100;
}

void TestPlayers::resultsFitTheHomePlayersProfile() {
    QFETCH(QString, picture);
    QFETCH(QStringList, sound);
    QFETCH(QSize, size);
    QFETCH(QString, rate);
    QFETCH(int, channels);
    QFETCH(int, sampleRate);
    TestFolder folder;
    QString source = folder.path("in/clip.wmv");
    if (picture.isEmpty()) {
        if (!QFile::exists(RealWorldFile))
            QSKIP("no real Windows files at VELTRANO_REALWORLD_FOLDER (../shared/realworld)");
        source = RealWorldFile;
    } else {
        QDir().mkpath(folder.path("in"));
        MakeClip(source, picture, sound);
    }
    const QJsonObject sourceVideo = StreamOf(source, "video");
    const double sourceRate = RateOf(sourceVideo["r_frame_rate"].toString());
    // Every frame kept up to 30 a second, every second one above: the clips made here last
    // 8 s at the rate the reader states, the real file's frames are counted.
    const double framesExpected = picture.isEmpty()   ? SourceFrames(source)
                                  : sourceRate > 30.5 ? sourceRate / 2 * 8
                                                      : sourceRate * 8;
    const double sourceShape =
        sourceVideo["width"].toDouble() / std::max(1.0, sourceVideo["height"].toDouble());

    for (const char* quality : {"standard", "high"}) {
        const QString context = QString(QTest::currentDataTag()) + ", quality " + quality;
        const QString out = folder.makeFolder(QString("out-") + quality);
        const CliResult run =
            RunCli({"-q", "--profile", "players", "--quality", quality, "-o", out, source});
        QVERIFY2(run.exitCode == 0, qPrintable(context + "\n" + run.err));
        const QString result = out + "/" + QFileInfo(source).completeBaseName() + ".avi";

        // MPEG-4 Part 2 that the players look for by its FourCC, within their frame.
        const QJsonObject video = StreamOf(result, "video");
        QCOMPARE(video["codec_name"].toString(), "mpeg4");
        QCOMPARE(video["codec_tag_string"].toString(), "XVID");
        const int width = video["width"].toInt(), height = video["height"].toInt();
        const double resultRate = RateOf(video["r_frame_rate"].toString());
        // 576 lines up to 25 frames a second, 480 above.
        QVERIFY2(width <= 720 && height <= (resultRate > 25.001 ? 480 : 576), qPrintable(context));
        QVERIFY2(width % 2 == 0 && height % 2 == 0, qPrintable(context));
        QVERIFY2(width <= sourceVideo["width"].toInt() && height <= sourceVideo["height"].toInt(),
                 qPrintable(context));
        QVERIFY2(std::abs(double(width) / height - sourceShape) < 0.01 * sourceShape,
                 qPrintable(context));
        QVERIFY2(resultRate <= 30.0 + 1e-6, qPrintable(context));
        if (size.isValid()) QCOMPARE(QSize(width, height), size);
        QCOMPARE(video["r_frame_rate"].toString(), rate);
        QVERIFY2(std::abs(video["nb_frames"].toString().toDouble() - framesExpected) <= 2,
                 qPrintable(context + QString(": %1 frames, %2 expected")
                                          .arg(video["nb_frames"].toString())
                                          .arg(framesExpected)));

        // Bit rates and the buffer, from the packets; at most one B-frame in a row.
        const VideoPackets packets = ReadVideoPackets(result);
        QVERIFY2(packets.averageBits <= 4'000'000,
                 qPrintable(context + QString(": %1 bit/s").arg(packets.averageBits)));
        QVERIFY2(
            packets.mostBitsIn10Seconds <= 4'000'000,
            qPrintable(context + QString(": %1 bit/s over 10 s").arg(packets.mostBitsIn10Seconds)));
        QVERIFY2(packets.withinBuffer, qPrintable(context + ": the buffer ran dry"));
        QVERIFY2(packets.mostBFramesInARow <= 1, qPrintable(context));

        // MP3 at a constant rate the players take, mono kept mono; no sound stays none.
        const QJsonObject audio = StreamOf(result, "audio");
        if (channels == 0) {
            QVERIFY2(audio.isEmpty(), qPrintable(context));
            continue;
        }
        QCOMPARE(audio["codec_name"].toString(), "mp3");
        QCOMPARE(audio["channels"].toInt(), channels);
        QCOMPARE(audio["sample_rate"].toString().toInt(), sampleRate);
        const int bitRate = audio["bit_rate"].toString().toInt();
        QVERIFY2(bitRate >= 128'000 && bitRate <= 192'000, qPrintable(context));
    }
}

void TestPlayers::resultsKeepTheSourcesDateAndTags() {
    TestFolder folder;
    const QString source = folder.path("tagged.wmv");
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-i", Sample(1), "-c", "copy",
                                                   "-metadata", "title=Beach day", source}),
             0);
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime taken = QDateTime::fromString("2009-07-14T16:20:00", Qt::ISODate);
    QVERIFY(file.setFileTime(taken, QFileDevice::FileModificationTime));
    file.close();
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-q", "--profile", "players", "-o", out, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(QFileInfo(out + "/tagged.avi").lastModified(), taken);
    QCOMPARE(Probe({"-show_entries", "format_tags=title", out + "/tagged.avi"})["format"]
                 .toObject()["tags"]
                 .toObject()["title"]
                 .toString(),
             "Beach day");
}

void TestPlayers::sourcesBeyondTheUsualFitOrFailClearly_data() {
    QTest::addColumn<QStringList>("make");  // ffmpeg's arguments, without the output
    QTest::addColumn<QString>("container");
    QTest::addColumn<QSize>("size");  // the players result's; empty: a failure
    QTest::addColumn<bool>("sound");
    const QStringList sine{"-f", "lavfi", "-i", "sine=duration=2"};
    // The first of two video streams is the one converted, at its own size.
    QTest::newRow("two video streams: 1920x1080 first, 320x240 second")
        << (QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=2", "-f",
                        "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"} +
            sine + QStringList{"-map", "0", "-map", "1", "-map", "2"})
        << "asf" << QSize(720, 406) << true;
    // More streams than a reader that stops at 64 learns: the sound is still there.
    QStringList seventy{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=60:duration=2"};
    QStringList maps{"-map", "0"};
    for (int track = 1; track <= 70; ++track) {
        seventy << "-f"
                << "lavfi"
                << "-i" << QString("sine=duration=2:frequency=%1").arg(200 + 10 * track);
        maps << "-map" << QString::number(track);
    }
    QTest::newRow("1280x720 at 60 fps with 70 sound tracks")
        << (seventy + maps + QStringList{"-b:a", "32k"}) << "asf" << QSize(720, 406) << true;
    // Pixels of 1:100 and 100:1: no side below the encoder's 16.
    QTest::newRow("8x800")
        << (QStringList{"-f", "lavfi", "-i", "testsrc2=size=8x800:rate=25:duration=2"} + sine)
        << "asf" << QSize(16, 576) << true;
    QTest::newRow("1600x16")
        << (QStringList{"-f", "lavfi", "-i", "testsrc2=size=1600x16:rate=25:duration=2"} + sine)
        << "asf" << QSize(720, 16) << true;
    // A video track that holds no frame: the encoder finds nothing to convert.
    QTest::newRow("a video track without frames")
        << QStringList{"-t",          "2",        "-f",
                       "lavfi",       "-i",       "testsrc2=size=320x240:rate=25",
                       "-t",          "2",        "-f",
                       "lavfi",       "-i",       "sine",
                       "-vf",         "select=0", "-fps_mode",
                       "passthrough", "-c:v",     "mpeg4",
                       "-c:a",        "mp3"}
        << "matroska" << QSize() << true;
}

void TestPlayers::sourcesBeyondTheUsualFitOrFailClearly() {
    QFETCH(QStringList, make);
    QFETCH(QString, container);
    QFETCH(QSize, size);
    QFETCH(bool, sound);
    TestFolder folder;
    const QString source = folder.path("in/clip.wmv");
    QDir().mkpath(folder.path("in"));
    QStringList codecs{"-c:v", "wmv2", "-c:a", "wmav2"};
    if (container != "asf") codecs.clear();
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, QStringList{"-v", "error", "-y"} + make + codecs +
                                                      QStringList{"-f", container, source}),
             0);
    for (const char* profile : {"standard", "players"}) {
        const QString context = QString(QTest::currentDataTag()) + ", profile " + profile;
        const QString out = folder.makeFolder(QString("out-") + profile);
        const CliResult run = RunCli({"-q", "--profile", profile, "-o", out, source});
        const QString result = out + "/clip.avi";
        if (!size.isValid()) {
            QVERIFY2(run.exitCode == 1 && run.err.contains("clip.wmv: it holds no picture"),
                     qPrintable(context + "\n" + run.err));
            QVERIFY2(!QFile::exists(result), qPrintable(context));
            continue;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(context + "\n" + run.err));
        const QJsonObject video = StreamOf(result, "video");
        QCOMPARE(StreamOf(result, "audio").isEmpty(), !sound);
        if (QString(profile) == "standard") continue;
        QCOMPARE(QSize(video["width"].toInt(), video["height"].toInt()), size);
        QVERIFY2(RateOf(video["r_frame_rate"].toString()) <= 30.0 + 1e-6, qPrintable(context));
    }
}

QTEST_MAIN(TestPlayers)
#include "test_players.moc"
