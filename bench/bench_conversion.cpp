// A batch of small WMV files through the real conversion run (dialogs doubled), against a
// plain shell loop running the same staged encoder over the same files.
#include "BenchSupport.h"
#include "Fixtures.h"
#include "window/filelist/FileList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

    // Alternating, best of two each, so neither side has the warmer cache.
    StallMeter stalls;
    double run = 1e9, loop = 1e9;
    for (int round = 0; round < 2; ++round) {
        loop = std::min(loop, SecondsOf(shellLoop));
        stalls.start();
        run = std::min(run, SecondsOf([&] { window.form->PushButton2->click(); }));
        stalls.stop();
    }
    const int converted = QDir(runOut).entryList({"*.avi"}, QDir::Files).size();

    std::printf("conversion, %d files (%d converted)\n", files, converted);
    PrintRatio("run vs shell loop", run, loop, 1.05);
    std::printf("longest event-loop stall %lld ms (target <= 150)\n", stalls.longestStallMs());
    return converted == files &&
                   window.services.dialogs.messageTexts() == QStringList({"Done.", "Done."})
               ? 0
               : 1;
}
