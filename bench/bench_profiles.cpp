// What each profile gives: for each clip, the result's size, its likeness to the source
// (SSIM, frame by frame, the source scaled and thinned as the result was) and the time
// veltrano-convert takes, players against standard in rounds taken in turns. Prints a
// Markdown table for docs/settings.md.
#include "BenchSupport.h"
#include "Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

namespace {
const QString ProgramFolder = QStringLiteral(VELTRANO_PROGRAM_FOLDER);
// This clip is optional: main leaves its rows out when the file does not exist.
const QString RealWorldFile =
    QStringLiteral(VELTRANO_REALWORLD_FOLDER "/elephants-dream-first-minute.wmv");

struct Clip {
    const char* description;
    // Names the generated source and both output folders, so it must be unique in the list.
    const char* name;
    QStringList made;  // ffmpeg's input and codec options; empty: the real file
};

// The generated sources set no duration and would run on without end; main's -t cuts them to
// `Seconds`. Codec options for the sound stand here, those for the picture are added in main.
const QList<Clip> Clips{
    {"1280x720, 60 fps, stereo",
     "hd60",
     {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=60", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "wmav2"}},
    {"1920x1080, 30000/1001 fps, 5.1 AC-3",
     "fullhd",
     {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000", "-ac", "6", "-c:a", "ac3"}},
    {"320x240, 15 fps, mono",
     "small",
     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=22050", "-ac", "1", "-c:a", "wmav2"}},
    {"640x480, 25 fps, no sound",
     "silent",
     {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-an"}},
    {"a Windows Media encoder's file, 320x180, 24 fps", "realworld", {}},
};
constexpr int Seconds = 10;
constexpr int Rounds = 3;

// One encoder (-j 1) keeps the times of the profiles comparable whatever the number of CPUs. It
// waits without a time limit and does not pass on the exit status; a result that is missing shows
// up in the table as size 0.0 and SSIM 0.
void convert(const QString& source, const QString& out, const char* profile) {
    QProcess run;
    run.setStandardErrorFile(QProcess::nullDevice());
    run.start(ProgramFolder + "/veltrano-convert",
              {"-q", "-j", "1", "--profile", profile, "-o", out, source});
    run.waitForFinished(-1);
}

// The result's picture against the source's, the source brought to the result's size and
// rate first.
double SimilarityScaledAlike(const QString& result, const QString& source) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,r_frame_rate", "-of", "csv=p=0", result});
    probe.waitForFinished(60'000);
    // For a 640x360 result at 25 fps the line is "640,360,25/1". The rate is left a fraction,
    // which the fps filter accepts, so 30000/1001 loses nothing to rounding.
    const QStringList facts =
        QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(u',');
    // A result that cannot be probed gives fewer fields and counts as no likeness at all.
    if (facts.size() < 3) return 0;
    QProcess ffmpeg;
    ffmpeg.start(FFMPEG_EXECUTABLE,
                 {"-nostats", "-i", result, "-i", source, "-lavfi",
                  QStringLiteral("[1:v]fps=%1,scale=%2:%3,setpts=N/TB[b];[0:v]setpts=N/TB[a];"
                                 "[a][b]ssim")
                      .arg(facts[2], facts[0], facts[1]),
                  "-f", "null", "-"});
    ffmpeg.waitForFinished(600'000);
    static const QRegularExpression all(QStringLiteral("SSIM .* All:([0-9.]+)"));
    return all.match(QString::fromUtf8(ffmpeg.readAllStandardError())).captured(1).toDouble();
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestFolder folder;
    std::printf("| clip (%d s of ours, 60 s of the real file) | profile | size | SSIM | time |\n",
                Seconds);
    std::printf("|---|---|---|---|---|\n");
    for (const Clip& clip : Clips) {
        QString source = folder.path(QString(clip.name) + ".wmv");
        if (clip.made.isEmpty()) {
            if (!QFile::exists(RealWorldFile)) continue;
            source = RealWorldFile;
        } else {
            // Made before the rounds begin, so generating the clip is not part of a measured time.
            QProcess::execute(FFMPEG_EXECUTABLE,
                              QStringList{"-v", "error", "-y"} + clip.made +
                                  QStringList{"-t", QString::number(Seconds), "-c:v", "wmv2",
                                              "-q:v", "2", "-f", "asf", source});
        }
        // Both profiles name their result after the source, so each needs its own folder to keep
        // the two apart for the rows below.
        const QString standardOut = folder.makeFolder(QString(clip.name) + "-standard");
        const QString playersOut = folder.makeFolder(QString(clip.name) + "-players");
        PairedRounds rounds;
        double standardSeconds = 0, playersSeconds = 0;
        for (int round = 0; round < Rounds; ++round) {
            const double standard = SecondsOf([&] { convert(source, standardOut, "standard"); });
            const double players = SecondsOf([&] { convert(source, playersOut, "players"); });
            rounds.add(players, standard);
            // Adding a share per round gives the mean: 3.0, 3.3 and 3.6 s add up to 3.3 s. The
            // ratio comes from `rounds` instead and may differ slightly from the quotient of the
            // two means.
            standardSeconds += standard / Rounds;
            playersSeconds += players / Rounds;
        }
        // completeBaseName() cuts only the last suffix, so a name with further dots keeps them.
        const QString result = QFileInfo(source).completeBaseName() + ".avi";
        // Size and likeness are taken from the files left after the last round. The SSIM pass
        // decodes both videos, so it runs only when the clip's timing is over. MB here means a
        // million bytes.
        auto row = [&](const char* profile, const QString& out, double seconds) {
            std::printf("| %s | %s | %.1f MB | %.3f | %.1f s |\n", clip.description, profile,
                        QFileInfo(out + "/" + result).size() / 1e6,
                        SimilarityScaledAlike(out + "/" + result, source), seconds);
        };
        row("standard", standardOut, standardSeconds);
        row("players", playersOut, playersSeconds);
        std::printf("| | players / standard | | | %.2f× |\n", rounds.medianRatio());
    }
    std::printf("\ntimes: the mean of %d rounds; the ratio: the median of the rounds' ratios\n",
                Rounds);
    // The table is for reading, with no targets to miss, so the status is 0 even when the real
    // file was skipped.
    return 0;
}
