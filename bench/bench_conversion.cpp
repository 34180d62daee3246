// The real conversion run (dialogs doubled), under a real X server (bench/run.sh uses Xvfb)
// where the window paints as it would for a user:
// - one encoder at a time ("Encoders" = 1), a batch of small WMV files against a plain
//   shell loop running the same staged encoder over the same files;
// - the whole machine (one encoder per CPU), a batch of 12 six-second 640x480 clips against
//   xargs -P <CPUs> running the same encoder with the same arguments, and against the
//   window one encoder at a time, to show the gain.
#include "BenchSupport.h"
#include "WindowFixtures.h"
#include "engine/base/SettingsStore.h"
#include "engine/system/MachineLimits.h"
#include "window/app/Form1.h"
#include "window/filelist/FileList.h"
#include "window/platform/Platform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {
// Times the runners a conversion run starts: how long each lives, and how long the window
// takes from one runner's end to the next one's start.
class TimingLauncher final : public ProcessLauncher {
public:
    explicit TimingLauncher(ProcessLauncher& real) : real_(real) { clock_.start(); }

    ProcessStart start(const LaunchRequest& request) override {
        const qint64 now = clock_.nsecsElapsed();
        gaps_.push_back(now - lastEnd_);
        ProcessStart started = real_.start(request);
        if (started.process)
            started.process = std::make_unique<Timed>(std::move(started.process), *this, now);
        return started;
    }
    void clickStarts() { lastEnd_ = clock_.nsecsElapsed(); }
    void clickEnds() { gaps_.push_back(clock_.nsecsElapsed() - lastEnd_); }
    double medianGapMs() { return median(gaps_); }
    double meanLifeMs() const {
        return lives_.empty()
                   ? 0
                   : std::accumulate(lives_.begin(), lives_.end(), 0.0) / lives_.size() / 1e6;
    }

private:
    class Timed final : public RunningProcess {
    public:
        Timed(std::unique_ptr<RunningProcess> process, TimingLauncher& owner, qint64 started)
            : process_(std::move(process)), owner_(owner), started_(started) {}
        bool waitForEnd(int milliseconds) override {
            const bool ended = process_->waitForEnd(milliseconds);
            if (ended && !counted_) {
                counted_ = true;
                owner_.lastEnd_ = owner_.clock_.nsecsElapsed();
                owner_.lives_.push_back(owner_.lastEnd_ - started_);
            }
            return ended;
        }
        int exitCode() const override { return process_->exitCode(); }
        QByteArray outputTail() const override { return process_->outputTail(); }
        void stop() override { process_->stop(); }

    private:
        std::unique_ptr<RunningProcess> process_;
        TimingLauncher& owner_;
        qint64 started_;
        bool counted_ = false;
    };

    static double median(std::vector<qint64> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2] / 1e6;
    }

    ProcessLauncher& real_;
    QElapsedTimer clock_;
    qint64 lastEnd_ = 0;
    std::vector<qint64> gaps_, lives_;
};
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? QString(argv[1]).toInt() : 50;
    TestFolder folder;
    QStringList sources;
    for (int i = 0; i < files; ++i) {
        sources << folder.path(QStringLiteral("in/clip %1.wmv").arg(i));
        MakeWmv(sources.last());
    }

    // The window over test doubles, but with a launcher that times each runner.
    TestPlatform services;
    services.environment.desktop = folder.makeFolder("Desktop");
    const QString staging = folder.makeFolder("staging");
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    services.environment.variables["TEMP"] = staging;
    TimingLauncher timing(services.processes);
    Platform platform{services.dialogs,     services.shell,  services.fileSystem,
                      services.environment, services.random, timing};
    SettingsStore settings(folder.path("settings/Quillmere.ini"));
    Form1 form(platform, settings, VELTRANO_PROGRAM_FOLDER);
    form.Form_Load();
    form.show();
    const QString runOut = folder.makeFolder("run");
    form.Option1->click();
    form.Text1->setText(runOut);
    for (const QString& source : sources) form.fileList().AppendRow(source);
    settings.save(SettingKey::Encoders, QStringLiteral("1"));
    // Each round converts afresh, as the baselines do: results left from the round before
    // would make the window ask whether to convert them again.
    auto removeResults = [&] {
        for (const QString& result : QDir(runOut).entryList({"*.avi"}, QDir::Files))
            QFile::remove(runOut + u'/' + result);
    };

    // The same encoder as the run stages it, over the same files in a plain shell loop.
    QFile::copy(QString(VELTRANO_PROGRAM_FOLDER) + "/mencoder", staging + "/mencoder");
    const QString loopOut = folder.makeFolder("loop");
    auto shellLoop = [&] {
        QProcess shell;
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.start("/bin/sh", {"-c",
                                "for f in \"$1\"/*.wmv; do n=${f##*/}; "
                                "\"$2\" \"$f\" -ofps 25 -ovc lavc -oac copy -mc 0 "
                                "-o \"$3/${n%.*}.avi\" </dev/null >/dev/null 2>&1; done",
                                "sh", folder.path("in"), staging + "/mencoder", loopOut});
        shell.waitForFinished(-1);
    };

    // Rounds in turns, so neither side has the warmer cache; each ratio is taken within its
    // round.
    constexpr int Rounds = 5;
    std::vector<double> loops;
    StallMeter stalls;
    PairedRounds rounds;
    for (int round = 0; round < Rounds; ++round) {
        const double loop = SecondsOf(shellLoop);
        removeResults();
        stalls.start();
        timing.clickStarts();
        const double run = SecondsOf([&] { form.PushButton2->click(); });
        timing.clickEnds();
        stalls.stop();
        rounds.add(run, loop);
        loops.push_back(loop);
    }
    const int converted = QDir(runOut).entryList({"*.avi"}, QDir::Files).size();

    std::printf("conversion one at a time, %d files (%d converted)\n", files, converted);
    rounds.print("run vs shell loop", 1.05);
    std::printf(
        "the window's own time per file (from one runner's end to the next one's "
        "start), median: %.2f ms (target <= 5, %s)\n",
        timing.medianGapMs(), qPrintable(QGuiApplication::platformName()));
    std::printf("a runner's life beyond the bare encoder's, mean per file: %.2f ms\n",
                timing.meanLifeMs() - std::accumulate(loops.begin(), loops.end(), 0.0) /
                                          loops.size() * 1000.0 / files);
    std::printf("longest event-loop stall %lld ms (target <= 150)\n", stalls.longestStallMs());

    // The whole machine.
    constexpr int Clips = 12, ClipRounds = 3;
    const int cpus = UsableCpuCount();
    for (int i = 0; i < Clips; ++i) {
        const QString clip =
            folder.path(QStringLiteral("clips/movie %1.wmv").arg(i, 2, 10, QChar(u'0')));
        QDir().mkpath(folder.path("clips"));
        QProcess::execute(FFMPEG_EXECUTABLE,
                          {"-v", "error", "-y", "-f", "lavfi", "-i",
                           QStringLiteral("testsrc2=duration=6:size=640x480:rate=25"), "-f",
                           "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "wmv2", "-b:v",
                           "2M", "-c:a", "wmav2", "-shortest", clip});
    }
    form.fileList().RemoveAllRows();
    for (const QString& name : QDir(folder.path("clips")).entryList({"*.wmv"}, QDir::Files))
        form.fileList().AppendRow(folder.path("clips/" + name));
    const QString xargsOut = folder.makeFolder("xargs");
    auto xargs = [&] {
        QProcess shell;
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ENCODER", staging + "/mencoder");
        environment.insert("OUT", xargsOut);
        shell.setProcessEnvironment(environment);
        shell.start("/bin/sh",
                    {"-c",
                     "printf '%s\\0' \"$1\"/*.wmv | xargs -0 -n 1 -P \"$2\" /bin/sh -c "
                     "'f=$1; n=${f##*/}; \"$ENCODER\" \"$f\" -ofps 25 -ovc lavc -oac copy "
                     "-mc 0 -o \"$OUT/${n%.*}.avi\" </dev/null >/dev/null 2>&1' sh",
                     "sh", folder.path("clips"), QString::number(cpus)});
        shell.waitForFinished(-1);
    };
    // With several encoders the next files are prepared (probed) while the window waits.
    StallMeter severalStalls;
    auto window = [&](const char* encoders) {
        settings.save(SettingKey::Encoders, QString::fromLatin1(encoders));
        removeResults();
        severalStalls.start();
        const double seconds = SecondsOf([&] { form.PushButton2->click(); });
        severalStalls.stop();
        return seconds;
    };
    PairedRounds wholeMachine, oneAtATime;
    for (int round = 0; round < ClipRounds; ++round) {
        const double parallel = SecondsOf(xargs);
        const double several = window("0");
        const double one = window("1");
        wholeMachine.add(several, parallel);
        oneAtATime.add(one, several);
    }
    const int clipsConverted = QDir(runOut).entryList({"movie *.avi"}, QDir::Files).size();
    std::printf(
        "\nconversion on the whole machine, %d clips of 6 s at 640x480, %d CPUs (%d "
        "converted)\n",
        Clips, cpus, clipsConverted);
    wholeMachine.print("run vs xargs -P CPUs", 1.05);
    std::printf("%-34s ratio %6.3f  (median of %d rounds: the gain of several encoders)\n",
                "one encoder at a time vs several", oneAtATime.medianRatio(), ClipRounds);
    std::printf("longest event-loop stall %lld ms (target <= 150)\n",
                severalStalls.longestStallMs());
    const QStringList done(Rounds + 2 * ClipRounds, "Done.");
    return converted == files && clipsConverted == Clips && services.dialogs.messageTexts() == done
               ? 0
               : 1;
}
