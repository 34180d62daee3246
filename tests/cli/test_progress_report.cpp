// veltrano-convert's progress report as a terminal shows it: the live line never wraps.
#include "cli/BatchPlan.h"
#include "cli/ProgressReport.h"

#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {
// Columns as a terminal gives them, for the characters these tests use: combining accents
// take none, CJK ideographs and kana two, everything else one.
int Columns(const QString& text) {
    int columns = 0;
    for (const uint c : text.toUcs4()) {
        if (c >= 0x0300 && c <= 0x036F) continue;
        columns += (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ? 2 : 1;
    }
    return columns;
}

// What a report writes on a terminal of `width` columns while two files are in progress.
QString LiveOutput(const QStringList& names, int width) {
    int terminal = -1, device = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = 24;
    if (::openpty(&terminal, &device, nullptr, nullptr, &size) != 0) return {};
    std::FILE* stream = ::fdopen(device, "w");
    QList<PlannedFile> items;
    for (const QString& name : names)
        items.append({"/videos/" + name, "/out/x.avi", PlannedFile::Fate::Convert});
    {
        ProgressReport report(stream, true, false, items.size());
        for (const PlannedFile& item : std::as_const(items)) report.started(item);
        report.waiting(0);
    }
    std::fclose(stream);
    QByteArray written;
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        written.append(buffer, got);
    ::close(terminal);
    return QString::fromUtf8(written);
}
}  // namespace

class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void liveLineFitsTheTerminal_data();
    void liveLineFitsTheTerminal();
};

void TestProgress::liveLineFitsTheTerminal_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("width");
    const QList<QPair<const char*, QStringList>> names{
        {"ASCII", {"a-rather-long-file-name-that-goes-on.wmv", "and-another-one-beside-it.wmv"}},
        {"CJK",
         {"漢字の動画ファイルの名前がとても長い場合.wmv", "もう一つの長い名前の動画です.wmv"}},
        {"combining accents",
         {"cafe\u0301 cre\u0300me bru\u0302le\u0301e o\u0308 long.wmv", "e\u0301te\u0301.wmv"}},
        {"mixed", {"映像 video 映像 video 映像 video 映像.wmv", "clip.wmv"}},
    };
    for (const auto& [kind, list] : names)
        for (int width : {40, 60, 80})
            QTest::addRow("%s, %d columns", kind, width) << list << width;
}

void TestProgress::liveLineFitsTheTerminal() {
    QFETCH(QStringList, names);
    QFETCH(int, width);
    const QString output = LiveOutput(names, width);
    QVERIFY(!output.isEmpty());
    // Each drawing starts after "\r\e[K", the erase of the one before.
    const QStringList drawn = output.split(QStringLiteral("\r\x1b[K"), Qt::SkipEmptyParts);
    QVERIFY(drawn.size() >= 2);
    for (const QString& line : drawn) {
        QVERIFY2(!line.contains(u'\n'), qPrintable(line));
        QVERIFY2(Columns(line) < width, qPrintable(QString::number(Columns(line)) + ": " + line));
    }
    // The last one names both files, cut where they do not fit.
    const QString last = drawn.last();
    QVERIFY2(last.startsWith("[0/2] 0 failed, 0:00 elapsed: "), qPrintable(last));
    if (Columns("[0/2] 0 failed, 0:00 elapsed: " + names.join(", ")) >= width)
        QVERIFY2(last.endsWith(QChar(0x2026)) && Columns(last) >= width - 2, qPrintable(last));
}

QTEST_GUILESS_MAIN(TestProgress)
#include "test_progress_report.moc"
