// A batch of small WMV files through the real conversion run (dialogs doubled), against a
// plain shell loop running the same staged encoder over the same files. Under a real X
// server (bench/run.sh uses Xvfb) the window paints as it would for a user.
#include "BenchSupport.h"
#include "Fixtures.h"
#include "window/filelist/FileList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <vector>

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

    TestWindow window;
    const QString staging = folder.makeFolder("staging");
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    window.services.environment.variables["TEMP"] = staging;
    window.load();
    window.form->show();
    const QString runOut = folder.makeFolder("run");
    window.form->Option1->click();
    window.form->Text1->setText(runOut);
    for (const QString& source : sources) window.form->fileList().AppendRow(source);

    // The same encoder as the run stages it, over the same files in a plain shell loop.
    QFile::copy(QString(VELTRANO_PROGRAM_FOLDER) + "/mencoder", staging + "/mencoder");
    const QString loopOut = folder.makeFolder("loop");
    auto shellLoop = [&] {
        QProcess shell;
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.start("/bin/sh", {"-c",
                                "for f in \"$1\"/*.wmv; do n=${f##*/}; "
                                "\"$2\" \"$f\" -ofps 23.976 -ovc lavc -oac copy "
                                "-o \"$3/${n%.*}.avi\" </dev/null >/dev/null 2>&1; done",
                                "sh", folder.path("in"), staging + "/mencoder", loopOut});
        shell.waitForFinished(-1);
    };

    // Alternating, so neither side has the warmer cache; the best of each, and the median
    // of the rounds' time per file beyond the encoder's own.
    constexpr int Rounds = 3;
    StallMeter stalls;
    double run = 1e9, loop = 1e9;
    std::vector<double> overheads;
    for (int round = 0; round < Rounds; ++round) {
        const double loopRound = SecondsOf(shellLoop);
        stalls.start();
        const double runRound = SecondsOf([&] { window.form->PushButton2->click(); });
        stalls.stop();
        loop = std::min(loop, loopRound);
        run = std::min(run, runRound);
        overheads.push_back((runRound - loopRound) * 1000.0 / files);
    }
    std::sort(overheads.begin(), overheads.end());
    const int converted = QDir(runOut).entryList({"*.avi"}, QDir::Files).size();

    std::printf("conversion, %d files (%d converted)\n", files, converted);
    PrintRatio("run vs shell loop", run, loop, 1.05);
    std::printf(
        "time per file beyond the encoder's, median of %d rounds: %.1f ms (target <= 5, %s)\n",
        Rounds, overheads[Rounds / 2], qPrintable(QGuiApplication::platformName()));
    std::printf("longest event-loop stall %lld ms (target <= 150)\n", stalls.longestStallMs());
    return converted == files &&
                   window.services.dialogs.messageTexts() == QStringList(Rounds, "Done.")
               ? 0
               : 1;
}
