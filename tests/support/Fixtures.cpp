#include "Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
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

QString MakeVideoTree(const TestFolder& folder) {
    const QString root = folder.makeFolder("tree");
    for (const char* file : {"tree/b.wmv", "tree/A.WMV", "tree/notes.txt", "tree/~temp.wmv",
                             "tree/.hidden.wmv", "tree/noext", "tree/sub/c.wmv",
                             "tree/sub/~lock.wmv", "tree/sub/readme.txt", "tree/sub/deeper/d.wmv"})
        folder.makeFile(file);
    folder.makeFolder("tree/sub/folder.wmv");  // a folder is never a file row
    return root;
}

QStringList Relative(const QStringList& paths, const QString& base) {
    QStringList result;
    for (const QString& path : paths) result << QString(path).replace(base, "R");
    return result;
}

QString MakeProgramFolder(const TestFolder& folder, const QStringList& files) {
    const QString programFolder = folder.makeFolder("program");
    for (const QString& file : files) {
        QDir().mkpath(QFileInfo(programFolder + "/" + file).path());
        QFile::copy(QString(VELTRANO_PROGRAM_FOLDER) + "/" + file, programFolder + "/" + file);
    }
    return programFolder;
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

double ProbeDuration(const QString& path) {
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    return probe.readAllStandardOutput().trimmed().toDouble();
}

void WriteFirstHalf(const QString& whole, const QString& path, bool live) {
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.read(file.size() / 2);
    if (live) {
        const QByteArray fileProperties(
            "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
        const qsizetype at = bytes.indexOf(fileProperties);
        QVERIFY(at > 0);
        bytes[at + 88] = char(bytes[at + 88] | 1);
    }
    TestFolder::writeFile(path, bytes);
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

int RunToEnd(ProcessLauncher& launcher, const LaunchRequest& request, QByteArray* outputTail) {
    ProcessStart started = launcher.start(request);
    if (!started.process) return -started.systemError;
    while (!started.process->waitForEnd(1000)) {
    }
    if (outputTail) *outputTail = started.process->outputTail();
    return started.process->exitCode();
}

ResultFixture::ResultFixture(const QString& outputFolder, const QString& finalName) {
    result.outputFolder =
        ::open(QFile::encodeName(outputFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string hiddenName;
    ResultFileRoute route;
    result.file = MakeResultFile(result.outputFolder, hiddenName, route);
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

QString MakeDeepFolder(const QString& top, int depth) {
    const QString name(200, u'd');
    int folder = ::open(QFile::encodeName(top).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QString path = top;
    for (int i = 0; i < depth && folder >= 0; ++i) {
        ::mkdirat(folder, name.toLatin1().constData(), 0755);
        const int next =
            ::openat(folder, name.toLatin1().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        path += u'/' + name;
    }
    if (folder < 0) qFatal("cannot make a deep folder below %s", qPrintable(top));
    ::close(folder);
    return path;
}

bool CopyToAnyDepth(const QString& file, const QString& path) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = source.readAll();
    int copy = OpenRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = copy >= 0 && WriteAll(copy, bytes.constData(), size_t(bytes.size()));
    CloseFile(copy);
    return written;
}

bool IsCompleteAviAtAnyDepth(const QString& path) {
    int file = OpenRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY);
    const bool complete = file >= 0 && IsCompleteAvi(file);
    CloseFile(file);
    return complete;
}
