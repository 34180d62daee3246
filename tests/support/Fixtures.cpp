#include "Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "engine/system/ResultFiles.h"

#include <fcntl.h>
#include <unistd.h>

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
    writeFile(full, content);
    return full;
}

void TestFolder::writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(path));
    file.write(content);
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

QByteArray MinimalAvi() {
    QByteArray avi("RIFF\x18\0\0\0AVI LIST\x04\0\0\0moviidx1\0\0\0\0", 32);
    return avi;
}

LaunchRequest Program(const QString& program, const QStringList& arguments) {
    LaunchRequest request;
    request.program = program;
    request.arguments = arguments;
    return request;
}

ResultFixture::ResultFixture(const QString& outputFolder, const QString& finalName) {
    result.outputFolder =
        ::open(QFile::encodeName(outputFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string hiddenName;
    result.file = MakeResultFile(result.outputFolder, hiddenName);
    if (result.file < 0) qFatal("cannot make a result file in %s", qPrintable(outputFolder));
    result.hiddenName = QByteArray::fromStdString(hiddenName);
    result.finalName = QFile::encodeName(finalName);
}

ResultFixture::~ResultFixture() {
    RemoveHiddenFile(result.outputFolder, result.hiddenName.toStdString(), result.file);
    ::close(result.file);
    ::close(result.outputFolder);
}

QString ResultFixture::childPath() {
    return QStringLiteral("/proc/self/fd/%1").arg(RunnerFd::ResultFile);
}

TestWindow::TestWindow(const QString& programFolder, bool scriptedProcesses)
    : services(scriptedProcesses) {
    services.environment.desktop = folder.makeFolder("Desktop");
    services.environment.temp = folder.makeFolder("tmp");
    settings = std::make_unique<SettingsStore>(settingsFile());
    form = std::make_unique<Form1>(services.platform, *settings, programFolder);
    form->setUnloadAction([this] { ++unloads; });
}

RunWindow::RunWindow(const QString& programFolder, bool scripted)
    : TestWindow(programFolder, scripted) {
    const QString temp = folder.makeFolder("staging");
    QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    services.environment.variables["TEMP"] = temp;
    services.environment.variables["XDG_STATE_HOME"] = folder.path("state");
    load();
}

void RunWindow::saveTo(const QString& outputFolder) {
    form->Option1->click();
    form->Text1->setText(outputFolder);
}

void RunWindow::saveBesideSources() {
    form->Option2->click();
}

void RunWindow::add(const QStringList& paths) {
    for (const QString& path : paths) form->fileList().AppendRow(path);
}

void RunWindow::start() {
    form->PushButton2->click();
}
