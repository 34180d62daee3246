// The stream probe's readers parse each source confined, before the encoder does: one that
// crashes, lies, hangs or asks too much fails its file alone, a stop ends it at once, and
// only sources that read nothing but themselves are read.
#include "CliFixtures.h"
#include "WindowFixtures.h"
#include "engine/base/ProgramNames.h"
#include "engine/helpers/StreamProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <unistd.h>

class TestProbe : public QObject {
    Q_OBJECT
private slots:
    void aReaderThatCrashesFailsOnlyItsFile();
    void aReaderThatLiesFailsOnlyItsFile();
    void greedySourcesFailTheirFileAndTheBatchGoesOn();
    void aStopEndsAProbeAtOnce();
    void ctrlZDuringAReadSuspendsTheBatchOnceTheReaderHasAnswered();
    void sourcesThatReadOnlyThemselvesConvertAndOthersDoNot();
};

namespace {
const QString Prober = QStringLiteral(VELTRANO_PROGRAM_FOLDER "/") + ProgramNames::Prober;

// The probe whose reader crashes on a source starting with "CRASH", hangs on one starting
// with "HANG" and takes 1.5 s over one starting with "SLOW".
void StandInProbe(const QString& programFolder) {
    const QString probe = programFolder + "/" + ProgramNames::Prober;
    QFile::remove(probe);
    QVERIFY(QFile::copy(STAND_IN_PROBE_EXECUTABLE, probe));
}
}  // namespace

void TestProbe::aReaderThatCrashesFailsOnlyItsFile() {
    TestFolder programs;
    const QString programFolder =
        MakeProgramFolder(programs, {ProgramNames::Encoder, ProgramNames::Prober});
    StandInProbe(programFolder);
    RunWindow window(programFolder);
    const QString crash = window.folder.makeFile("in/crash.wmv", "CRASH and more");
    const QString good = window.folder.path("in/good.wmv");
    MakeWmv(good);
    window.saveTo(window.folder.makeFolder("out"));
    window.add({crash, good});
    window.start();
    // The window, its list and the batch go on.
    QCOMPARE(window.messages(), QStringList({"Failed to convert " + crash + ".", "Done."}));
    QCOMPARE(Rows(window.form->fileList()), QStringList({crash, good}));
    QVERIFY(IsCompleteAviFile(window.folder.path("out/good.avi")));

    // The command line says why.
    OpenFolder top;
    const QString folder = CopyOfProgramFolder(top.path("program"));
    StandInProbe(folder);
    QProcess cli;
    cli.start(folder + "/veltrano-convert", {"-o", window.folder.path("out"), crash});
    QVERIFY(cli.waitForFinished(60'000));
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(cli.readAllStandardError().contains(
                 "it could not be read: the reader stopped on signal 11 (Segmentation fault)"),
             "no reason given");
}

void TestProbe::aReaderThatLiesFailsOnlyItsFile() {
    TestFolder top;
    const QString folder = CopyOfProgramFolder(top.path("program"));
    StandInProbe(folder);
    const QByteArray facts =
        "LIE\nverdict media\ndemuxer asf\nstreams 0 0\nrate 30 1 steady\n"
        "picture 320 240 1 1\nsound 2 44100\n";
    // Each lie, and what the user is told of it.
    const std::pair<QByteArray, QByteArray> lies[] = {
        {"sound 20000000 44100\n", "made no sense: 20000000 sound channels"},
        {"sound 2 -1\n", "made no sense: -1 sound samples a second"},
        {"length nan\n", "made no sense: a length of nan seconds"},
        {"frames 9223372036854775807 1.5\n", "made no sense: 9223372036854775807 frames"},
        {"frames 10 inf\n", "made no sense: frames over inf seconds"},
        {"picture 70000 240 1 1\n", "made no sense: a picture of 70000 by 240 pixels"},
        {"rate 30000 1 steady\n", "made no sense: 30000 frames a second"},
        {"streams 0 100000\n", "made no sense: stream numbers out of range"},
        {"demuxer concat\n", "made no sense: a demuxer of no known kind"},
        {"reason " + QByteArray(5000, 'x') + "\n", "made no sense: longer than 4096 bytes"},
        // The probe's own last line hidden behind one of the reader's.
        {"end exited 0\n", "the reader gave no answer"},
        {"sound 2 44100", "the reader gave no answer"},
    };
    QStringList sources;
    for (int i = 0; i < int(std::size(lies)); ++i)
        sources << top.makeFile(QStringLiteral("in/lie %1.wmv").arg(i), facts + lies[i].first);
    const QString good = top.path("in/good.wmv");
    MakeWmv(good);
    QProcess cli;
    cli.start(folder + "/veltrano-convert",
              QStringList{"-o", top.makeFolder("out")} << sources << good);
    QVERIFY(cli.waitForFinished(120'000));
    QCOMPARE(cli.exitCode(), 1);
    const QString told = QString::fromUtf8(cli.readAllStandardError());
    for (int i = 0; i < int(std::size(lies)); ++i) {
        const QString line =
            told.section(QStringLiteral("lie %1.wmv").arg(i), 1).section(u'\n', 0, 0);
        QVERIFY2(line.contains(QString::fromUtf8(lies[i].second)), qPrintable(line + "\n" + told));
    }
    QVERIFY(told.contains(QStringLiteral("%1 failed").arg(std::size(lies))));
    QVERIFY(IsCompleteAviFile(top.path("out/good.avi")));

    // Lies cost no memory: the batch of them alone takes no more at its peak than the good
    // file alone (whose encoder the lies never reach), also for the home players' profile,
    // which mixes every channel the reader names.
    auto peakKiB = [&](const QStringList& files) {
        QProcess measured;
        measured.start("/usr/bin/python3",
                       QStringList{"-c",
                                   "import resource, subprocess, sys\n"
                                   "subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL)\n"
                                   "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)",
                                   folder + "/veltrano-convert", "--profile", "players", "-o",
                                   top.path("out")} +
                           files);
        measured.waitForFinished(120'000);
        return measured.readAllStandardOutput().trimmed().toLong();
    };
    const long lying = peakKiB(sources), converting = peakKiB({good});
    QVERIFY2(lying > 0 && lying < converting + 8 * 1024,
             qPrintable(QString("%1 KiB lied to, %2 KiB converting").arg(lying).arg(converting)));
}

void TestProbe::greedySourcesFailTheirFileAndTheBatchGoesOn() {
    TestFolder folder;
    // An MP4 of one picture whose tables declare 85 million one-byte samples: an index of
    // 2 GB for a reader that trusts it.
    const QString tiny = folder.path("tiny.mp4");
    MakeWithFfmpeg(tiny,
             {"-f", "lavfi", "-i", "color=s=16x16:d=0.04:r=25", "-frames:v", "1", "-c:v", "mpeg4"});
    QByteArray mp4 = FileContents(tiny);
    auto put = [&](const char* box, int offset, quint32 value) {
        const qsizetype at = mp4.indexOf(box);
        QVERIFY(at > 0);
        for (int i = 0; i < 4; ++i) mp4[at + offset + i] = char(value >> (24 - 8 * i));
    };
    constexpr quint32 Samples = 85'000'000;
    put("stsz", 8, 1);         // every sample one byte...
    put("stsz", 12, Samples);  // ...and this many of them
    put("stts", 12, Samples);
    put("stsc", 16, Samples);
    const QString index = folder.makeFile("in/index.wmv", mp4);
    // One 16000x16000 picture.
    const QString picture = folder.path("in/picture.wmv");
    MakeWithFfmpeg(picture, {"-f", "lavfi", "-i", "color=s=16000x16000:d=0.04:r=25", "-frames:v", "1",
                       "-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"});
    const QString good = MakeClips(folder.path("in"), 1).first();
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli({"-j", "1", "-o", out, index, picture, good});
    QCOMPARE(run.exitCode, 1);
    // The reader runs out of memory building the index (a sanitized build's allocator
    // aborts then) and finds no picture.
    QVERIFY2(run.err.contains(index + ": it could not be read: "), qPrintable(run.err));
    QVERIFY2(run.err.contains("failed: " + picture), qPrintable(run.err));
    QVERIFY(IsCompleteAviFile(out + "/a.avi"));
    QCOMPARE(EntriesBelow(out), QStringList{"a.avi"});
}

void TestProbe::aStopEndsAProbeAtOnce() {
    OpenFolder top;
    const QString folder = CopyOfProgramFolder(top.path("program"));
    StandInProbe(folder);
    const QString source = top.path("in/hang.wmv");  // a reader that never answers
    TestFolder::writeFile(source, "HANG");
    QVERIFY(QDir().mkpath(top.path("out")));
    const QString probe = folder + "/" + ProgramNames::Prober;
    QProcess cli;
    cli.start(folder + "/veltrano-convert", {"-o", top.path("out"), source});
    // The probe and its reader.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesNaming(probe).size() == 2, 10000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(cli.waitForFinished(10'000));
    QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(cli.exitCode(), 130);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesNaming(probe).isEmpty(), 5000);

    // A reader that never answers and is not stopped fails its file at its time limit, and
    // the same probe goes on with the next.
    StreamProbe prober(probe);
    QFile hanging(source), good(MakeClips(top.path("in"), 1).first());
    QVERIFY(hanging.open(QIODevice::ReadOnly) && good.open(QIODevice::ReadOnly));
    const ProbeFacts late = prober.probe(hanging.handle());
    QCOMPARE(late.verdict, ProbeFacts::Verdict::Unreadable);
    QCOMPARE(late.reason, std::string("the reader took longer than 7 seconds"));
    QCOMPARE(prober.probe(good.handle()).verdict, ProbeFacts::Verdict::Media);
}

void TestProbe::ctrlZDuringAReadSuspendsTheBatchOnceTheReaderHasAnswered() {
    OpenFolder top;
    const QString folder = CopyOfProgramFolder(top.path("program"));
    StandInProbe(folder);
    const QString source = top.path("in/slow.wmv");
    TestFolder::writeFile(source, "SLOW");
    QVERIFY(QDir().mkpath(top.path("out")));
    const QString probe = folder + "/" + ProgramNames::Prober;
    // A process group of its own, as a shell's job has: Ctrl-Z reaches all of it.
    QProcess cli;
    cli.setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString clip = MakeClips(top.path("in"), 1).first();
    cli.start(folder + "/veltrano-convert",
              {"--no-inhibit", "-j1", "-o", top.path("out"), source, clip});
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesNaming(probe).size() == 2, 10000);  // the reader reads
    const pid_t job = pid_t(cli.processId());
    ::kill(-job, SIGTSTP);
    // The reader is not suspended with it: it answers, and the program suspends itself.
    auto state = [job] {
        QFile stat(QString("/proc/%1/stat").arg(job));
        return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(')').last().trimmed().left(1)
                                              : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(state(), QByteArray("T"), 4000);
    ::kill(-job, SIGCONT);
    QVERIFY(cli.waitForFinished(20'000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(err.contains("slow.wmv: it is not a video file"), qPrintable(err));
    QCOMPARE(EntriesBelow(top.path("out")),
             QStringList{QFileInfo(clip).completeBaseName() + ".avi"});
}

void TestProbe::sourcesThatReadOnlyThemselvesConvertAndOthersDoNot() {
    TestFolder folder;
    const QString in = folder.makeFolder("in");
    struct Source {
        QString name;
        QStringList made;  // ffmpeg's arguments, or none for the text below
        QByteArray text;
        bool converts;
    };
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=25"};
    const QList<Source> sources{
        {"dv.wmv",
         {"-f", "lavfi", "-i", "testsrc=duration=1:size=720x576:rate=25", "-c:v", "dvvideo",
          "-pix_fmt", "yuv420p", "-f", "dv"},
         {},
         true},
        {"h264.wmv", picture + QStringList{"-c:v", "libx264", "-f", "h264"}, {}, true},
        {"mjpeg.wmv", picture + QStringList{"-c:v", "mjpeg", "-f", "mjpeg"}, {}, true},
        {"y4m.wmv", picture + QStringList{"-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"}, {}, true},
        {"playlist.wmv", {}, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nlocal.ts\n", false},
        {"concat.wmv", {}, "ffconcat version 1.0\nfile 'dv.wmv'\n", false},
        {"frame%03d.wmv",
         picture + QStringList{"-frames:v", "1", "-c:v", "mjpeg", "-f", "image2", "-update", "1"},
         {},
         false}};
    QStringList paths;
    for (const Source& source : sources) {
        const QString path = in + "/" + source.name;
        if (source.made.isEmpty())
            TestFolder::writeFile(path, source.text);
        else
            MakeWithFfmpeg(path, source.made);
        paths << path;
    }
    const QString out = folder.makeFolder("out");
    const CliResult run = RunCli(QStringList{"-o", out} + paths);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        const QString said = source.converts ? "converted: " + paths[i]
                                             : "failed: " + paths[i] + ": it is not a video file";
        QVERIFY2(run.err.contains(said), qPrintable(source.name + ": " + run.err));
        if (source.converts)
            QVERIFY(
                IsCompleteAviFile(out + "/" + QFileInfo(source.name).completeBaseName() + ".avi"));
    }
}

QTEST_MAIN(TestProbe)
#include "test_probe.moc"
