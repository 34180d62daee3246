#include "Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

TestFolder::TestFolder() {
    dir_.setAutoRemove(true);
}

QString TestFolder::path(const QString& relative) const {
    return relative.isEmpty() ? dir_.path() : dir_.path() + u'/' + relative;
}

QString TestFolder::makeFolder(const QString& relative) const {
    QDir().mkpath(path(relative));
    return path(relative);
}

QString TestFolder::makeFile(const QString& relative, const QByteArray& content) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(full));
    file.write(content);
    return full;
}

QString MakeProgramFolder(const TestFolder& folder, const QStringList& files) {
    const QString programFolder = folder.makeFolder("program");
    for (const QString& file : files) {
        QDir().mkpath(QFileInfo(programFolder + "/" + file).path());
        QFile::copy(QString(VELTRANO_PROGRAM_FOLDER) + "/" + file, programFolder + "/" + file);
    }
    return programFolder;
}

QStringList Rows(const FileList& list) {
    QStringList rows;
    for (int row = 1; row <= list.RowCount(); ++row) rows << list.RowText(row);
    return rows;
}

void MakeWmv(const QString& path, int seconds) {
    // One master per length and process: ffmpeg runs once, the rest are copies.
    static QTemporaryDir cache;
    const QString master = cache.path() + QStringLiteral("/master-%1.wmv").arg(seconds);
    if (!QFile::exists(master)) {
        const int code = QProcess::execute(
            FFMPEG_EXECUTABLE,
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("testsrc=duration=%1:size=160x120:rate=25").arg(seconds), "-f", "lavfi",
             "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "wmv2",
             "-c:a", "wmav2", "-shortest", master});
        if (code != 0) qFatal("ffmpeg could not make a WMV file");
    }
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    if (!QFile::copy(master, path)) qFatal("cannot copy a WMV file to %s", qPrintable(path));
}

QByteArray Sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

QStringList ProbeStreams(const QString& path) {
    QProcess probe;
    probe.start(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries", "stream=codec_name,r_frame_rate", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    if (probe.exitCode() != 0) return {};
    return QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TestWindow::TestWindow(const QString& programFolder, bool scriptedProcesses)
    : services(scriptedProcesses) {
    services.environment.desktop = folder.makeFolder("Desktop");
    services.environment.temp = folder.makeFolder("tmp");
    settings = std::make_unique<SettingsStore>(settingsFile());
    form = std::make_unique<Form1>(services.platform, *settings, programFolder);
    form->setUnloadAction([this] { ++unloads; });
}
