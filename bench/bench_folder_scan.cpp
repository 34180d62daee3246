// "Add All WMV File(s) In Folder" on a tree of 50,000 files in 5,000 folders, through the
// real handler with the dialogs doubled, against `find DIR -iname '*.wmv'` on the same tree.
#include "BenchSupport.h"
#include "WindowFixtures.h"
#include "engine/base/ErrorTrap.h"
#include "engine/scan/FolderScanner.h"
#include "window/filelist/FileList.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>

#include <cstdio>

#include <unistd.h>

namespace {
// Members are built in the order they are declared, so dialogs must stay above boxes, and
// fileSystem and boxes above scanner, which take them by name.
struct Intake {
    FakeDialogs dialogs;
    ErrorBoxes boxes{dialogs};
    FileSystem fileSystem;
    FolderScanner scanner{fileSystem, boxes};
};

// The sub value -1 stands for the top folder itself, so each of the 50 tops gives 1 + 99 folders,
// 5,000 in all, and ten files in each make 50,000. The files stay empty, as the scan is about
// names.
void MakeTree(const QString& root) {
    for (int top = 0; top < 50; ++top) {
        const QString topFolder = QStringLiteral("%1/top %2").arg(root).arg(top);
        for (int sub = -1; sub < 99; ++sub) {
            const QString folder =
                sub < 0 ? topFolder : QStringLiteral("%1/sub %2").arg(topFolder).arg(sub);
            QDir().mkpath(folder);
            for (int file = 0; file < 10; ++file) {
                QFile f(QStringLiteral("%1/clip %2.%3")
                            .arg(folder)
                            .arg(file)
                            .arg(file % 2 ? "WMV" : "wmv"));
                f.open(QIODevice::WriteOnly);
            }
        }
    }
}

double FindSeconds(const QString& root) {
    return SecondsOf([&] {
        QProcess find;
        // Discarding the output spares find a reader; the time still includes starting the
        // process.
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start("find", {root, "-iname", "*.wmv"});
        find.waitForFinished(-1);
    });
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestFolder folder;
    const QString root = folder.makeFolder("tree");
    MakeTree(root);
    ::sync();           // no write-back of the new tree during the measurements
    FindSeconds(root);  // both read a warm cache

    TestWindow window;
    window.load();
    window.form->show();
    QCoreApplication::processEvents();
    StallMeter stalls;
    double handler = 0;
    int rows = 0;
    for (int round = 0; round < 5; ++round) {  // best of five, like the baseline
        window.form->fileList().RemoveAllRows();
        // click() runs the handler before it returns, so both dialog answers must be queued first,
        // afresh for each round.
        window.services.dialogs.nextInputs.push_back("wmv");
        window.services.dialogs.nextFolders.push_back(root);
        stalls.start();
        const double seconds = SecondsOf([&] {
            window.form->PushButton3->click();
            // Counts the window's pending work for the new rows as part of the handler's time.
            QCoreApplication::processEvents();
        });
        stalls.stop();
        // The first round sets the value, because the initial 0 would win every comparison.
        handler = round == 0 ? seconds : std::min(handler, seconds);
        rows = window.form->fileList().RowCount();
    }
    // Where the time goes: the walk, then listing the folders' files.
    Intake parts;
    QStringList folders;
    ErrorTrap quiet = ErrorTrap::Silent();
    int files = 0;
    double walk = 0, listing = 0;
    for (int round = 0; round < 5; ++round) {
        // The walk works on this list and the listing then reads it, so each round must start
        // again from the root alone.
        folders = {root + "/"};
        const double walked =
            SecondsOf([&] { parts.scanner.GetSubDirectories2016(folders, true); });
        files = 0;
        const double listed = SecondsOf([&] {
            parts.scanner.ForEachAcceptedFile(folders, "*.wmv", quiet,
                                              [&](const QString&) { ++files; });
        });
        walk = round == 0 ? walked : std::min(walk, walked);
        listing = round == 0 ? listed : std::min(listing, listed);
    }
    // One run here and four in the loop make five, as many as the handler had; the warm-up run is
    // not among them.
    double find = FindSeconds(root);
    for (int round = 0; round < 4; ++round) find = std::min(find, FindSeconds(root));

    std::printf("folder scan, %d rows added from 5,000 folders\n", rows);
    PrintRatio("add folder vs find -iname", handler, find, 1.5);
    // The two bests may come from different rounds and leave out filling the window, so they need
    // not add up to the handler's time.
    std::printf("  of which: walking %.3f s, listing files %.3f s (%d files)\n", walk, listing,
                files);
    std::printf("longest event-loop stall %lld ms (target <= 150)\n", stalls.longestStallMs());
    std::printf("peak memory %ld KiB\n", PeakMemoryKiB());
    // Only the row count decides the exit status: 50,000 is the whole tree, with both spellings of
    // the ending. Times over target are just printed.
    return rows == 50000 ? 0 : 1;
}
