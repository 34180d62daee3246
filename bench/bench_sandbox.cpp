// What parsing every source in a sandbox costs a batch. The sandbox's own part, against the
// same work unconfined: each source read by the probe in a forked, confined reader against
// the same reading in this process (as the probe once did), the encoder's confinement (timed
// inside a child), and the probe's start once a batch; as a share of the batch's time. Then, for
// the picture, the whole batch (veltrano-convert, one file at a time) against the encoder alone run
// directly, in rounds taken in turns.
#include "BenchSupport.h"
#include "Fixtures.h"
#include "engine/base/ProgramNames.h"
#include "engine/convert/EncodeJob.h"
#include "engine/convert/ResultWarnings.h"
#include "engine/helpers/StreamProbe.h"
#include "probe/StreamFacts.h"
#include "sandbox/Sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {
const QString ProgramFolder = QStringLiteral(VELTRANO_PROGRAM_FOLDER);
constexpr int Files = 6;
constexpr int Seconds = 10;
constexpr int Rounds = 5;
constexpr int Children = 100;
constexpr int Probes = 20;

// Home videos as a camera hands them over: 640x480 at 25 frames a second, with sound.
QStringList MakeSources(const QString& folder) {
    QDir().mkpath(folder);
    QStringList sources;
    for (int i = 0; i < Files; ++i) {
        sources << folder + QStringLiteral("/clip-%1.wmv").arg(i);
        QProcess::execute(
            FFMPEG_EXECUTABLE,
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=640x480:rate=25:duration=%1").arg(Seconds + i), "-f",
             "lavfi", "-i", "sine=frequency=440", "-t", QString::number(Seconds + i), "-c:v",
             "wmv2", "-c:a", "wmav2", sources.last()});
    }
    return sources;
}

// The encoder's arguments for each source, as the program makes them.
QList<QStringList> EncoderCalls(const QStringList& sources, const QString& out) {
    QList<QStringList> calls;
    for (const QString& source : sources) {
        QFile file(source);
        file.open(QIODevice::ReadOnly);
        const ProbeFacts probed =
            StreamProbe(ProgramFolder + "/" + ProgramNames::Prober).probe(file.handle());
        calls << EncoderArguments(source, out + "/" + QFileInfo(source).completeBaseName() + ".avi",
                                  probed, EncodeProfile::Standard, EncodeQuality::Standard,
                                  EncoderInfo(ReadAsfFacts(file.handle())));
    }
    return calls;
}

void Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0) qFatal("%s failed", qPrintable(program));
}

// Seconds a child takes to confine itself, timed inside it: what the runner's child pays
// before it starts the encoder.
double ConfinementSeconds() {
    double total = 0;
    for (int i = 0; i < Children; ++i) {
        int timing[2];
        if (::pipe(timing) != 0) qFatal("no pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            const double seconds = SecondsOf([] { Sandbox::ConfineThisProcess({}); });
            ::_exit(::write(timing[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
        }
        double seconds = 0;
        if (::read(timing[0], &seconds, sizeof seconds) == sizeof seconds) total += seconds;
        ::waitpid(child, nullptr, 0);
        ::close(timing[0]);
        ::close(timing[1]);
    }
    return total / Children;
}

// Seconds each probe of `sources` takes, through a probe already started.
double ProbeSeconds(StreamProbe& probe, const QStringList& sources) {
    return SecondsOf([&] {
               for (int i = 0; i < Probes; ++i)
                   for (const QString& source : sources) {
                       QFile file(source);
                       file.open(QIODevice::ReadOnly);
                       probe.probe(file.handle());
                   }
           }) /
           (Probes * sources.size());
}

// The same reading in this process, unconfined.
double InProcessSeconds(const QStringList& sources) {
    return SecondsOf([&] {
               for (int i = 0; i < Probes; ++i)
                   for (const QString& source : sources) {
                       QFile file(source);
                       file.open(QIODevice::ReadOnly);
                       ReadStreamFacts(file.handle());
                   }
           }) /
           (Probes * sources.size());
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    TestFolder folder;
    const QStringList sources = MakeSources(folder.path("in"));
    const QString confinedOut = folder.makeFolder("confined");
    const QString unconfinedOut = folder.makeFolder("unconfined");
    const QList<QStringList> calls = EncoderCalls(sources, unconfinedOut);
    std::printf("%d WMV files of %d to %d s, 640x480, one at a time; %s\n", Files, Seconds,
                Seconds + Files - 1, Sandbox::Describe(Sandbox::Offered()).c_str());
    PairedRounds rounds;
    for (int round = 0; round < Rounds; ++round) {
        const double confined = SecondsOf([&] {
            Run(ProgramFolder + "/veltrano-convert",
                QStringList{"-j", "1", "-q", "--no-inhibit", "-o", confinedOut} + sources);
        });
        const double unconfined = SecondsOf([&] {
            for (const QStringList& call : calls) Run(ProgramFolder + "/mencoder", call);
        });
        rounds.add(confined, unconfined);
    }

    const QString prober = ProgramFolder + "/" + ProgramNames::Prober;
    double probeStart = 0, probed = 0;
    {
        StreamProbe probe(prober);
        QFile first(sources.first());
        first.open(QIODevice::ReadOnly);
        probeStart = SecondsOf([&] { probe.probe(first.handle()); });
        probed = ProbeSeconds(probe, sources);
        probeStart -= probed;
    }
    const double inProcess = InProcessSeconds(sources);
    const double encoderConfinement = ConfinementSeconds();
    const double perFile = probed - inProcess + encoderConfinement;
    const double batch = rounds.medianMeasured();
    std::printf(
        "per file: probe %.2f ms confined vs %.2f ms in process, encoder's confinement "
        "%.2f ms; the probe's start %.1f ms once a batch, while the encoder is staged\n",
        probed * 1000, inProcess * 1000, encoderConfinement * 1000, probeStart * 1000);
    std::printf("%-34s %9.4f s of %9.3f s  share %5.2f %%  (target <= 2 %%) %s\n",
                "the sandbox's part of each file", perFile, batch / Files,
                100 * perFile * Files / batch, perFile * Files / batch <= 0.02 ? "ok" : "OVER");
    std::printf("%-34s %9.4f s of %9.3f s  share %5.2f %%\n", "with the probe's start",
                perFile * Files + probeStart, batch, 100 * (perFile * Files + probeStart) / batch);
    rounds.print("whole batch vs encoder alone", 1.20);
    return 0;
}
