// A lone long file: a 10-minute 640x480 WMV through veltrano-convert on every CPU (the file
// converted in pieces, one encoder each) against the same on one encoder (-j 1), in both
// profiles.
#include "BenchSupport.h"
#include "Fixtures.h"
#include "engine/system/MachineLimits.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {
const QString Cli = QStringLiteral(VELTRANO_PROGRAM_FOLDER "/veltrano-convert");

// What the pieces may take of one encoder's time on `cpus` CPUs.
double TargetFor(int cpus) {
    return cpus >= 8 ? 0.30 : cpus >= 4 ? 0.45 : 0.65;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cpus = UsableCpuCount();
    TestFolder folder;
    const QString source = folder.path("in/ten minutes.wmv");
    MakeWithFfmpeg(source,
                   {"-f", "lavfi", "-i", "testsrc2=duration=600:size=640x480:rate=30000/1001", "-f",
                    "lavfi", "-i", "sine=frequency=440:duration=600", "-c:v", "wmv2", "-b:v", "2M",
                    "-c:a", "wmav2", "-shortest"});
    auto convert = [&](const QString& profile, const QString& jobs) {
        return [&, profile, jobs] {
            QDir(folder.path("out")).removeRecursively();
            RunShell(QStringLiteral("\"$1\" -q --no-inhibit --profile \"$2\" -j \"$3\" -o \"$4\" "
                                    "\"$5\" 2>/dev/null"),
                     {Cli, profile, jobs, folder.makeFolder("out"), source});
        };
    };
    std::printf("a lone 10-minute 640x480 file on %d CPUs\n", cpus);
    for (const QString profile : {"standard", "players"}) {
        PairedRounds rounds;
        for (int round = 0; round < 3; ++round) {
            const double pieces = SecondsOf(convert(profile, QString::number(cpus)));
            const double whole = SecondsOf(convert(profile, "1"));
            rounds.add(pieces, whole);
        }
        const QString what = profile + ": in pieces vs on one encoder";
        rounds.print(qPrintable(what), TargetFor(cpus));
    }
    return 0;
}
