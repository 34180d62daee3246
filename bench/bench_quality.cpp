// What each quality setting gives on our own samples: the result's size, its likeness to the
// source (SSIM, frame by frame) and the time veltrano-convert takes, high against standard in
// rounds taken in turns. Prints a Markdown table for docs/settings.md.
#include "BenchSupport.h"
#include "Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace {
const QString ProgramFolder = QStringLiteral(VELTRANO_PROGRAM_FOLDER);

struct Sample {
    const char* description;
    const char* name;
    QString pattern;  // an ffmpeg source filter
    bool measured;    // held to the targets
};

// A sharp test pattern with moving parts, and a zoom into the Mandelbrot set whose detail
// changes in every frame: both with more detail than a home video, so they show where the
// standard's bits fall short.
const Sample Samples[] = {
    {"1024x768, 30 fps, test pattern", "pattern-1024", "testsrc2=size=1024x768:rate=30", true},
    {"1024x768, 30 fps, fractal zoom", "fractal-1024", "mandelbrot=size=1024x768:rate=30", true},
    {"640x480, 25 fps, test pattern", "pattern-640", "testsrc2=size=640x480:rate=25", false},
    {"320x240, 15 fps, test pattern", "pattern-320", "testsrc2=size=320x240:rate=15", false},
};
constexpr int Seconds = 10;
constexpr int Rounds = 3;

void makeSample(const Sample& sample, const QString& path) {
    // As a camera would hand it over: WMV at a high bit rate, with sound.
    QProcess::execute(FFMPEG_EXECUTABLE, {"-v",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          sample.pattern,
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:sample_rate=44100",
                                          "-t",
                                          QString::number(Seconds),
                                          "-c:v",
                                          "wmv2",
                                          "-q:v",
                                          "2",
                                          "-c:a",
                                          "wmav2",
                                          "-b:a",
                                          "128k",
                                          path});
}

void convert(const QString& source, const QString& out, const char* quality) {
    QProcess run;
    run.setStandardErrorFile(QProcess::nullDevice());
    run.start(ProgramFolder + "/veltrano-convert",
              {"-q", "-j", "1", "--quality", quality, "-o", out, source});
    run.waitForFinished(-1);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestFolder folder;
    bool met = true;
    std::printf("| sample (%d s) | quality | size | SSIM | time |\n", Seconds);
    std::printf("|---|---|---|---|---|\n");
    for (const Sample& sample : Samples) {
        const QString source = folder.path(QString(sample.name) + ".wmv");
        makeSample(sample, source);
        const QString standardOut = folder.makeFolder(QString(sample.name) + "-standard");
        const QString highOut = folder.makeFolder(QString(sample.name) + "-high");
        PairedRounds rounds;
        double standardSeconds = 0, highSeconds = 0;
        for (int round = 0; round < Rounds; ++round) {
            const double standard = SecondsOf([&] { convert(source, standardOut, "standard"); });
            const double high = SecondsOf([&] { convert(source, highOut, "high"); });
            rounds.add(high, standard);
            standardSeconds += standard / Rounds;
            highSeconds += high / Rounds;
        }
        const QString result = QString(sample.name) + ".avi";
        const double standardSsim = Similarity(standardOut + "/" + result, source);
        const double highSsim = Similarity(highOut + "/" + result, source);
        const double ratio = rounds.medianRatio();
        auto row = [&](const char* quality, const QString& out, double ssim, double seconds) {
            std::printf("| %s | %s | %.1f MB | %.3f | %.1f s |\n", sample.description, quality,
                        QFileInfo(out + "/" + result).size() / 1e6, ssim, seconds);
        };
        row("standard", standardOut, standardSsim, standardSeconds);
        row("high", highOut, highSsim, highSeconds);
        std::printf("| | high / standard | | | %.2f× |\n", ratio);
        if (sample.measured) met = met && highSsim >= 0.98 && ratio <= 1.5;
    }
    std::printf("\ntimes: the mean of %d rounds; the ratio: the median of the rounds' ratios\n",
                Rounds);
    std::printf("high on 1024x768 at 30 fps: SSIM >= 0.98 and time <= 1.5x standard: %s\n",
                met ? "ok" : "MISSED");
    return met ? 0 : 1;
}
