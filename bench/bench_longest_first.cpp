// A batch whose longest file is listed last: ten 6-s clips, then one 60-s clip of the same
// picture size, on every CPU. veltrano-convert and the window (under a real X server:
// bench/run.sh uses Xvfb) against `xargs -P <CPUs>` running the same encoder with the same
// arguments, fed the list's order (the long clip then runs alone at the end) and fed the
// longest first (what a batch gains from starting it first).
#include "BenchSupport.h"
#include "WindowFixtures.h"
#include "engine/base/SettingsStore.h"
#include "engine/system/MachineLimits.h"
#include "window/app/Form1.h"
#include "window/filelist/FileList.h"
#include "window/platform/Platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <vector>

#include <cstdio>

namespace {
const QString ProgramFolder = QStringLiteral(VELTRANO_PROGRAM_FOLDER);

void makeClip(const QString& path, int seconds) {
    QProcess::execute(FFMPEG_EXECUTABLE,
                      {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("testsrc2=duration=%1:size=640x480:rate=25").arg(seconds),
                       "-f", "lavfi", "-i", QStringLiteral("sine=duration=%1").arg(seconds), "-c:v",
                       "wmv2", "-c:a", "wmav2", "-shortest", path});
}

// The paths given after the script, through xargs: $1 encoder, $2 output folder, $3 CPUs.
const QString Xargs = QStringLiteral(
    "e=$1 o=$2 p=$3; shift 3; printf '%s\\0' \"$@\" | xargs -0 -P \"$p\" -I{} sh -c "
    "'n=${1##*/}; \"$2\" \"$1\" -ofps 25 -ovc lavc -oac copy -mc 0 -o \"$3/${n%.*}.avi\" "
    "</dev/null >/dev/null 2>&1' sh {} \"$e\" \"$o\"");

// When the last of `seconds` ends, each started in order on the first of `encoders` to be
// free.
double Makespan(const std::vector<double>& seconds, int encoders) {
    std::vector<double> freeAt(size_t(std::max(1, encoders)), 0);
    for (const double each : seconds) *std::min_element(freeAt.begin(), freeAt.end()) += each;
    return *std::max_element(freeAt.begin(), freeAt.end());
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The CPUs this process may run on (taskset, a container's share), not the machine's.
    const int cpus = UsableCpuCount();
    TestFolder folder;
    QStringList listed;
    folder.makeFolder("in");
    makeClip(folder.path("in/00 short.wmv"), 6);
    for (int i = 0; i < 10; ++i) {
        listed << folder.path(QStringLiteral("in/%1 short.wmv").arg(i, 2, 10, QChar(u'0')));
        if (i > 0) QFile::copy(listed.first(), listed.last());
    }
    listed << folder.path("in/10 long.wmv");
    makeClip(listed.last(), 60);
    const QStringList longestFirst = QStringList{listed.last()} + listed.mid(0, 10);
    const QString encoder = folder.path("mencoder");
    QFile::copy(ProgramFolder + "/mencoder", encoder);
    auto out = [&](const char* name) {
        QDir(folder.path(name)).removeRecursively();
        return folder.makeFolder(name);
    };
    auto xargs = [&](const QStringList& order) {
        return [&, order] {
            RunShell(Xargs, QStringList{encoder, out("xargs"), QString::number(cpus)} + order);
        };
    };
    auto cli = [&] {
        RunShell(QStringLiteral("\"$1\" -q --no-inhibit -j \"$2\" -o \"$3\" \"$4\" 2>/dev/null"),
                 {ProgramFolder + "/veltrano-convert", QString::number(cpus), out("cli"),
                  folder.path("in")});
    };

    // The window over test doubles, with real processes, one encoder per CPU.
    TestPlatform services;
    services.environment.desktop = folder.makeFolder("Desktop");
    const QString staging = folder.makeFolder("staging");
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    services.environment.variables["TEMP"] = staging;
    SettingsStore settings(folder.path("settings/Quillmere.ini"));
    Form1 form(services.platform, settings, VELTRANO_PROGRAM_FOLDER);
    form.Form_Load();
    form.show();
    form.Option1->click();
    for (const QString& source : listed) form.fileList().AppendRow(source);
    auto window = [&] {
        form.Text1->setText(out("window"));
        form.PushButton2->click();
    };

    PairedRounds cliToListed, cliToLongest, windowToListed, windowToLongest;
    for (int round = 0; round < 3; ++round) {
        const double inListOrder = SecondsOf(xargs(listed));
        const double inLongestFirst = SecondsOf(xargs(longestFirst));
        const double ours = SecondsOf(cli);
        const double shown = SecondsOf(window);
        cliToListed.add(ours, inListOrder);
        cliToLongest.add(ours, inLongestFirst);
        windowToListed.add(shown, inListOrder);
        windowToLongest.add(shown, inLongestFirst);
    }
    const int cliResults = QDir(folder.path("cli")).entryList({"*.avi"}, QDir::Files).size();
    const int windowResults = QDir(folder.path("window")).entryList({"*.avi"}, QDir::Files).size();
    // The best a batch can do against the list's order on this many encoders, if encoding
    // takes as long as playing: the long clip first.
    std::vector<double> inOrder(10, 6.0);
    inOrder.push_back(60);
    std::vector<double> longFirst{60};
    longFirst.insert(longFirst.end(), 10, 6.0);
    const double best = Makespan(longFirst, cpus) / Makespan(inOrder, cpus);
    std::printf(
        "ten 6-s clips, then one 60-s clip, on %d CPUs (%d and %d converted); the best "
        "against the list's order: %.2f\n",
        cpus, cliResults, windowResults, best);
    cliToListed.print("veltrano-convert vs xargs in list order", best * 1.1);
    cliToLongest.print("veltrano-convert vs xargs longest first", 1.05);
    windowToListed.print("the window vs xargs in list order", best * 1.1);
    windowToLongest.print("the window vs xargs longest first", 1.05);
    return cliResults == 11 && windowResults == 11 ? 0 : 1;
}
