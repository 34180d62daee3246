// The file list against a plain QStringList holding the same strings, at 10,000 and
// 100,000 rows: appending should stay within 10x the plain store, and no step should grow
// faster than the number of rows.
#include "BenchSupport.h"
#include "WindowFixtures.h"
#include "window/filelist/FileList.h"

#include <QApplication>

#include <cstdio>

namespace {
// All times are in seconds. The plain fields are the QStringList's share; removal and clearing
// have no such counterpart.
struct Timings {
    double append, plainAppend, read, plainRead, removeNearTop, clear;
};

// Each call builds its own window, so the large run starts from an empty list. The steps depend on
// their order: reading needs the appended rows, and clearing gets one row fewer than was appended.
Timings Measure(int rows) {
    TestWindow window;
    window.load();
    window.form->show();
    FileList& list = window.form->fileList();
    QStringList paths;
    // The paths are built before any timing, so neither side is charged for making the strings.
    // Row 25 is "folder 2/clip number 25.wmv".
    for (int i = 0; i < rows; ++i)
        paths
            << QStringLiteral("/home/user/Videos/folder %1/clip number %2.wmv").arg(i / 10).arg(i);

    Timings t{};
    QStringList plain;
    t.plainAppend = SecondsOf([&] {
        for (const QString& path : paths) plain.append(path);
    });
    t.append = SecondsOf([&] {
        for (const QString& path : paths) list.AppendRow(path);
        QCoreApplication::processEvents();  // the view takes the new rows
    });
    // Summing the lengths gives the reads a result that is used, and lets the two stores be
    // compared.
    qsizetype plainTotal = 0, listTotal = 0;
    t.plainRead = SecondsOf([&] {
        for (int i = 0; i < rows; ++i) plainTotal += plain.at(i).size();
    });
    t.read = SecondsOf([&] {
        // RowText counts rows from 1, the QStringList from 0.
        for (int row = 1; row <= rows; ++row) listTotal += list.RowText(row).size();
    });
    if (plainTotal != listTotal) qFatal("the list lost rows");
    t.removeNearTop = SecondsOf([&] {
        list.SelectRow(6);
        list.RemoveSelectedRow();
        QCoreApplication::processEvents();
    });
    t.clear = SecondsOf([&] {
        list.RemoveAllRows();
        QCoreApplication::processEvents();
    });
    return t;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Timings small = Measure(10000);
    const Timings large = Measure(100000);

    std::printf("file list, 100,000 rows\n");
    PrintRatio("append vs QStringList", large.append, large.plainAppend, 10);
    std::printf("%-34s %9.4f s (QStringList %9.4f s)\n", "read every row", large.read,
                large.plainRead);
    std::printf("%-34s %9.4f s\n", "remove one row near the top", large.removeNearTop);
    std::printf("%-34s %9.4f s\n", "clear", large.clear);
    std::printf("growth from 10,000 to 100,000 rows (10 is linear):\n");
    // Ten times the rows should take about ten times as long; a step whose cost grew with the
    // square of the rows would show about 100.
    std::printf("  append %.1f, read %.1f, remove %.1f, clear %.1f\n", large.append / small.append,
                large.read / small.read, large.removeNearTop / small.removeNearTop,
                large.clear / small.clear);
    std::printf("peak memory %ld KiB\n", PeakMemoryKiB());
    // The status is 0 even when the append ratio is OVER; only a failed length check ends the
    // program early.
    return 0;
}
