// A long file converted in pieces on idle encoders: the result is what one encoder makes
// (frames, picture against sound each second, the sound's length, dates and tags, the
// players' limits across the joins), and nothing of the pieces outlives a stop or a disk
// too small for them.
#include "CliFixtures.h"
#include "Fixtures.h"
#include "ResultProbe.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {
// The clips have one flash and one beep a second, so this length is also the number of each that a
// decoded result must show.
constexpr int Seconds = 60;

// A clip with a white flash and a beep together at the start of every second, titled.
void MakeFlashesAndBeeps(const QString& path, const QString& size, const QString& rate,
                         bool sound) {
    QDir().mkpath(QFileInfo(path).path());
    // The flash lasts 0.034 s, a little over one frame at 30000/1001 a second (0.0334 s), so at
    // each rate used here at least one frame falls into it. At 25 a second it is exactly one, at
    // 60 up to three.
    QStringList arguments{
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("testsrc2=duration=%1:size=%2:rate=%3,"
                       "geq=lum='if(lt(mod(T\\,1)\\,0.034)\\,255\\,lum(X\\,Y))':cb='cb(X,Y)':"
                       "cr='cr(X,Y)'")
            .arg(Seconds)
            .arg(size, rate)};
    // The beep is 50 ms of a 1000 Hz tone that starts exactly on the second. The second input has
    // to stand before the codec options: ffmpeg applies options to the next file named, and from
    // "-c:a" on they are meant for the output.
    if (sound)
        arguments << "-f"
                  << "lavfi"
                  << "-i"
                  << QStringLiteral(
                         "aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,sin(2*PI*1000*t)\\,0)':"
                         "s=44100:d=%1")
                         .arg(Seconds)
                  << "-c:a"
                  << "wmav2"
                  << "-shortest";
    arguments << "-c:v"
              << "wmv2"
              << "-metadata"
              << "title=Flashes and beeps" << path;
    QCOMPARE(QProcess::execute(FFMPEG_EXECUTABLE, arguments), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A time long past: a result that shows the same one can't have it from being written just
    // now. Setting it needs the file open, hence the open above.
    QVERIFY(file.setFileTime(QDateTime::fromString("2019-07-04T10:00:00", Qt::ISODate),
                             QFileDevice::FileModificationTime));
}

// What one file shows when decoded. Flash times come from the frames' own timestamps; beep times
// are counted in samples from the first one decoded. Entry n of each list belongs to second n.
struct Timing {
    int frames = 0;
    QList<double> flashes;  // when each flash starts, in seconds
    QList<double> beeps;
    double soundSeconds = 0;
};

// The frames of `path` and their times, each flash's start, each beep's and the sound's
// length, all as decoded.
Timing TimingOf(const QString& path) {
    Timing timing;
    QProcess picture;
    // One run gives two streams to be matched up: showinfo logs a line with pts_time for each
    // frame on stderr, and the pixels go to stdout. "passthrough" keeps ffmpeg from dropping or
    // repeating frames, which would falsify the count. Shrunk to 16x12 in grey, a frame is 192
    // bytes, so a minute at 25 a second is 288,000.
    picture.start(FFMPEG_EXECUTABLE,
                  {"-nostats", "-i", path, "-an", "-vf", "scale=16:12,showinfo", "-fps_mode",
                   "passthrough", "-pix_fmt", "gray", "-f", "rawvideo", "-"});
    picture.waitForFinished(120'000);
    const QByteArray pixels = picture.readAllStandardOutput();
    static const QRegularExpression time(QStringLiteral("pts_time:([0-9.]+)"));
    auto times = time.globalMatch(QString::fromUtf8(picture.readAllStandardError()));
    constexpr qsizetype FrameBytes = 16 * 12;
    bool lit = false;
    // The nth time belongs to the nth block of 192 bytes. The loop ends with whichever runs out
    // first, and an incomplete last block isn't counted.
    for (qsizetype at = 0; times.hasNext() && at + FrameBytes <= pixels.size(); at += FrameBytes) {
        const double shown = times.next().captured(1).toDouble();
        long sum = 0;
        for (qsizetype i = at; i < at + FrameBytes; ++i) sum += uchar(pixels[i]);
        // White means an average above 230 of 255, a sum above 44,160 for the 192 pixels; an
        // average leaves room for the encoder's losses.
        const bool white = sum > 230 * FrameBytes;
        // Counted on the change from dark to lit, so a flash of two or three frames is one entry,
        // at its first frame's time.
        if (white && !lit) timing.flashes << shown;
        lit = white;
        ++timing.frames;
    }
    QProcess sound;
    // Whatever the source's rate and channels, the sound arrives as one channel of 16-bit samples
    // at 48000 a second, so sample i is at i / 48000 s. The "?" makes the stream optional; a file
    // without sound gives no samples, hence no beeps and a length of 0.
    sound.start(FFMPEG_EXECUTABLE, {"-v", "error", "-i", path, "-map", "0:a:0?", "-ac", "1", "-ar",
                                    "48000", "-f", "s16le", "-"});
    sound.waitForFinished(120'000);
    const QByteArray samples = sound.readAllStandardOutput();
    const qsizetype count = samples.size() / 2;
    timing.soundSeconds = double(count) / 48000;
    // A full second before the start, so that a beep on sample 0 still counts as new: 0 - (-48000)
    // is more than 24000.
    qsizetype lastLoud = -48000;
    for (qsizetype i = 0; i < count; ++i) {
        qint16 sample;
        std::memcpy(&sample, samples.constData() + 2 * i, 2);
        // Quiet samples are passed over: the codec's noise in the pauses, and the points where the
        // tone itself crosses zero.
        if (std::abs(int(sample)) < 3000) continue;
        // A beep is new after half a second without a loud sample. Inside one, the loud samples
        // are close together; between two lie about 48000 - 2400 = 45600 quiet ones.
        if (i - lastLoud > 24000) timing.beeps << double(i) / 48000;
        lastLoud = i;
    }
    return timing;
}

// What a decoder says of `path` read to its end: nothing for a sound file.
QString DecodeErrors(const QString& path) {
    QProcess ffmpeg;
    // The null output makes ffmpeg decode the streams and discard them, and at this log level a
    // clean read prints nothing, so callers compare with an empty string.
    ffmpeg.start(FFMPEG_EXECUTABLE, {"-v", "error", "-i", path, "-f", "null", "-"});
    ffmpeg.waitForFinished(120'000);
    return QString::fromLocal8Bit(ffmpeg.readAllStandardError());
}

// A missing tag gives an empty object and then an empty string, so a lost title shows as a failed
// comparison.
QString TitleOf(const QString& path) {
    return Probe({"-show_entries", "format_tags=title", path})["format"]
        .toObject()["tags"]
        .toObject()["title"]
        .toString();
}

// The processes of session `session`: a runner is its own session, and its steps are in it.
QStringList ProcessesOfSession(const QString& session) {
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is then no longer of interest.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (name) state ppid pgrp session ...: the name may hold anything.
        const QByteArray line = stat.readAll();
        // Cut after the last ")", since the name may contain brackets and spaces itself. From "12
        // (a b) S 1 7 9 ..." this leaves "S 1 7 9 ...", where field 3 is the session, 9.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields[3] == session.toLatin1()) found << pid;
    }
    return found;
}

// The environment's cache folder (the private scratch) moved to `folder`.
QStringList WithCacheAt(const QString& folder) {
    // Put before the program's command line: env sets the variable and then runs what follows.
    return {"env", "XDG_CACHE_HOME=" + folder};
}
}  // namespace

// Each test works in a folder of its own. Three of the four take a run with --no-split as their
// reference and compare a run with four jobs against it; Qt Test repeats a test for each row of
// its _data slot.
class TestPieces : public QObject {
    Q_OBJECT
private slots:
    void aFileInPiecesIsTheFileWhole_data();
    void aFileInPiecesIsTheFileWhole();
    void aSourceThatCannotBeCutIsConvertedWhole_data();
    void aSourceThatCannotBeCutIsConvertedWhole();
    void aStopLeavesNoPieceBehind_data();
    void aStopLeavesNoPieceBehind();
    void aScratchDiskTooSmallConvertsTheFileWhole();
};

void TestPieces::aFileInPiecesIsTheFileWhole_data() {
    QTest::addColumn<QString>("profile");
    // Text, since ffmpeg takes the rate as a fraction. At 30000/1001 a whole second doesn't fall
    // on a frame, which makes lost or shifted time at a join easier to see than at 25.
    QTest::addColumn<QString>("rate");
    QTest::addColumn<bool>("sound");
    QTest::newRow("standard") << "standard"
                              << "30000/1001" << true;
    QTest::newRow("standard, no sound") << "standard"
                                        << "25" << false;
    QTest::newRow("players") << "players"
                             << "30000/1001" << true;
    // Every second frame kept: each piece starts on a kept one.
    QTest::newRow("players, 60 fps") << "players"
                                     << "60" << true;
}

void TestPieces::aFileInPiecesIsTheFileWhole() {
    QFETCH(QString, profile);
    QFETCH(QString, rate);
    QFETCH(bool, sound);
    TestFolder folder;
    const QString source = folder.path("in/clip.wmv");
    MakeFlashesAndBeeps(source, "320x240", rate, sound);
    const QString whole = folder.makeFolder("whole"), pieces = folder.makeFolder("pieces");
    CliResult run = RunCli({"-q", "--no-split", "--profile", profile, "-o", whole, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // One file and four jobs leave encoders idle, so this run is the one cut in pieces. The hashes
    // compared below must differ, or it wasn't cut and the rest would prove nothing.
    run = RunCli({"-q", "-j", "4", "--profile", profile, "-o", pieces, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString wholeResult = whole + "/clip.avi", piecesResult = pieces + "/clip.avi";
    // Encoded anew piece by piece: not the same bytes, the same film.
    QVERIFY(Sha256(wholeResult) != Sha256(piecesResult));

    const Timing expected = TimingOf(wholeResult), got = TimingOf(piecesResult);
    QCOMPARE(got.frames, expected.frames);
    // The counts are settled before the loop, which indexes the four lists by second; a failed
    // QCOMPARE returns here, so it can't run past a short list.
    QCOMPARE(got.flashes.size(), Seconds);
    QCOMPARE(got.flashes.size(), expected.flashes.size());
    if (sound) {
        QCOMPARE(got.beeps.size(), Seconds);
        QCOMPARE(got.beeps.size(), expected.beeps.size());
        for (qsizetype second = 0; second < Seconds; ++second) {
            // The offset itself needn't be 0: at 30000/1001 the first frame of second 5 is shown
            // at 5.005 s, the beep at 5.000. What counts is that cutting adds no more than 1 ms to
            // what one encoder gives.
            const double offset = got.flashes[second] - got.beeps[second];
            const double wholeOffset = expected.flashes[second] - expected.beeps[second];
            QVERIFY2(std::abs(offset - wholeOffset) <= 0.001,
                     qPrintable(QStringLiteral("at %1 s the picture is %2 ms from the sound, "
                                               "%3 ms converted whole")
                                    .arg(second)
                                    .arg(offset * 1000)
                                    .arg(wholeOffset * 1000)));
        }
        // 1 ms is 48 samples. Sound lost or added at each join would add up to a longer or shorter
        // whole.
        QVERIFY2(std::abs(got.soundSeconds - expected.soundSeconds) <= 0.001,
                 qPrintable(QStringLiteral("%1 s of sound, %2 s converted whole")
                                .arg(got.soundSeconds)
                                .arg(expected.soundSeconds)));
    } else {
        QVERIFY(StreamOf(piecesResult, "audio").isEmpty());
    }
    // Two lossy encodings of the same frames are close, not equal, so a high similarity is asked
    // for and not identity.
    QVERIFY2(Similarity(piecesResult, wholeResult) >= 0.985, "the pictures differ");
    QCOMPARE(DecodeErrors(piecesResult), QString());
    QCOMPARE(QFileInfo(piecesResult).lastModified(), QFileInfo(source).lastModified());
    QCOMPARE(TitleOf(piecesResult), "Flashes and beeps");
    QVERIFY(IsCompleteAviFile(piecesResult));
    if (profile == "players") {
        // The rate control starts afresh in each piece: the limits hold across the joins.
        const VideoPackets packets = ReadVideoPackets(piecesResult);
        QVERIFY2(packets.mostBitsIn10Seconds <= 4'000'000,
                 qPrintable(QString("%1 bit/s over 10 s").arg(packets.mostBitsIn10Seconds)));
        QVERIFY2(packets.withinBuffer, "the buffer ran dry");
        QVERIFY(packets.mostBFramesInARow <= 1);
        QCOMPARE(StreamOf(piecesResult, "video")["codec_tag_string"].toString(), "XVID");
    }
}

void TestPieces::aSourceThatCannotBeCutIsConvertedWhole_data() {
    // ffmpeg's options for the source's streams and container
    QTest::addColumn<QStringList>("options");
    // (the encoder puts one in every 600 frames at least: a minute at 10 a second)
    QTest::newRow("one keyframe") << QStringList{
        "-c:v", "wmv2", "-r", "10", "-g", "100000", "-sc_threshold", "1000000000", "-c:a", "wmav2"};
    // "-f avi" decides the container; the source keeps its .wmv name all the same.
    QTest::newRow("frames stored out of order (B-frames, in an AVI)")
        << QStringList{"-c:v", "mpeg4", "-bf", "2", "-c:a", "mp3", "-f", "avi"};
    // "-t 30" stops the output halfway through the inputs, which last a minute.
    QTest::newRow("too short to gain") << QStringList{"-c:v", "wmv2", "-c:a", "wmav2", "-t", "30"};
}

void TestPieces::aSourceThatCannotBeCutIsConvertedWhole() {
    QFETCH(QStringList, options);
    TestFolder folder;
    const QString source = folder.path("in/clip.wmv");
    MakeWithFfmpeg(
        source,
        QStringList{"-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=duration=%1:size=320x240:rate=25").arg(Seconds), "-f",
                    "lavfi", "-i", QStringLiteral("sine=duration=%1").arg(Seconds)} +
            options);
    const QString whole = folder.makeFolder("whole"), tried = folder.makeFolder("tried");
    CliResult run = RunCli({"-q", "--no-split", "-o", whole, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    run = RunCli({"-q", "-j", "4", "-o", tried, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The reverse of the test above: equal bytes show that the run with four jobs also used one
    // encoder from start to end.
    QCOMPARE(Sha256(tried + "/clip.avi"), Sha256(whole + "/clip.avi"));
}

void TestPieces::aStopLeavesNoPieceBehind_data() {
    QTest::addColumn<bool>("killed");
    QTest::newRow("Ctrl-C") << false;
    // As the OOM killer would: the batch, then the runner; the steps die with it.
    QTest::newRow("killed") << true;
}

void TestPieces::aStopLeavesNoPieceBehind() {
    QFETCH(bool, killed);
    TestFolder folder;
    const QString source = folder.path("in/long.wmv");
    // A larger picture than in the other tests, so that the encoders are still busy when their
    // processes are counted and stopped.
    MakeFlashesAndBeeps(source, "1280x720", "30000/1001", true);
    const QString out = folder.makeFolder("out"), cache = folder.makeFolder("cache");
    QProcess convert;
    // env replaces itself with the program, so processId() is the converter's own: the number its
    // runner is given as caller, and the one the signals below must reach.
    convert.start("env", {"XDG_CACHE_HOME=" + cache, Cli, "-q", "-j", "4", "-o", out, source});
    QVERIFY(convert.waitForStarted());
    // Ctrl-C once the pieces are being encoded.
    const QString runners = QStringLiteral("--caller %1 ").arg(convert.processId());
    // The space that ends the pattern keeps caller 12 from matching 123. One source means one
    // runner.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesNaming(runners).size(), 1, 30'000);
    const QString runner = ProcessesNaming(runners).first();
    // The encoders of its three pieces, in the runner's session.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesOfSession(runner).size(), 4, 30'000);
    // SIGKILL can't be caught, so in that row neither process gets to tidy up; with SIGINT the
    // batch can stop in order and report it.
    if (killed) {
        ::kill(pid_t(convert.processId()), SIGKILL);
        ::kill(runner.toInt(), SIGKILL);
        QVERIFY(convert.waitForFinished(30'000));
    } else {
        ::kill(pid_t(convert.processId()), SIGINT);
        QVERIFY(convert.waitForFinished(30'000));
        // 128 + 2, the shell's usual code for an end by SIGINT.
        QCOMPARE(convert.exitCode(), 130);
    }
    // A process that was killed stays listed in /proc until its parent has collected it, hence a
    // wait and not a single look.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessesOfSession(runner), QStringList(), 5'000);
    QCOMPARE(EntriesBelow(out), QStringList());
    QCOMPARE(EntriesBelow(cache + "/veltrano"), QStringList());
}

void TestPieces::aScratchDiskTooSmallConvertsTheFileWhole() {
    if (::geteuid() != 0) QSKIP("mounts a small disk: needs root");
    TestFolder folder;
    const QString source = folder.path("in/clip.wmv");
    MakeFlashesAndBeeps(source, "640x480", "30000/1001", true);
    const QString cache = folder.makeFolder("cache");
    // 2 MB can't hold the pieces of a minute at this size. The mount covers the folder that the
    // second run gets as its cache.
    QVERIFY2(::mount("tmpfs", QFile::encodeName(cache).constData(), "tmpfs", 0,
                     "size=2m,mode=0700") == 0,
             std::strerror(errno));
    const QString whole = folder.makeFolder("whole"), tried = folder.makeFolder("tried");
    CliResult run = RunCli({"-q", "--no-split", "-o", whole, source});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Without "-q", as the message on stderr is checked below.
    run = RunCli({"-j", "4", "-o", tried, source}, {}, {}, WithCacheAt(cache));
    ::umount2(QFile::encodeName(cache).constData(), MNT_DETACH);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Too little room is a warning and not a failure: the exit code above is 0, and the text must
    // name the file, the folder and both sizes.
    QVERIFY2(run.err.contains(QRegularExpression(
                 "warning: .*clip.wmv: converted on one core: .*/cache/veltrano has [0-9]+ MB "
                 "free, and its pieces need about [0-9]+ MB")),
             qPrintable(run.err));
    QCOMPARE(Sha256(tried + "/clip.avi"), Sha256(whole + "/clip.avi"));
}

QTEST_MAIN(TestPieces)
#include "test_pieces.moc"
