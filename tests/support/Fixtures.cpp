#include "Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "files/AviFiles.h"
#include "files/OpenFiles.h"
#include "files/ResultFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TestFolder::TestFolder() {
    dir_.setAutoRemove(true);
}

QString TestFolder::path(const QString& relative) const {
    // An empty name gives the folder itself, without a slash at the end.
    return relative.isEmpty() ? dir_.path() : dir_.path() + u'/' + relative;
}

QString TestFolder::makeFolder(const QString& relative) const {
    QDir().mkpath(path(relative));
    return path(relative);
}

QString TestFolder::makeFile(const QString& relative) const {
    // The ending is compared without regard to case, so "A.WMV" gets real video as well.
    return makeFile(relative, relative.endsWith(QStringLiteral(".wmv"), Qt::CaseInsensitive)
                                  ? SmallestWmv()
                                  : QByteArrayLiteral("data"));
}

QString TestFolder::makeFile(const QString& relative, const QByteArray& content) const {
    const QString full = path(relative);
    writeFile(full, content);
    return full;
}

void TestFolder::writeFile(const QString& path, const QByteArray& content) {
    // Opening a file creates no folders, so the parents are made first; a file already there is
    // emptied and rewritten.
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
    // replace changes its string in place, hence the copy. With base "/t/tree",
    // "/t/tree/sub/c.wmv" becomes "R/sub/c.wmv".
    for (const QString& path : paths) result << QString(path).replace(base, "R");
    return result;
}

QString MakeProgramFolder(const TestFolder& folder, const QStringList& files) {
    const QString programFolder = folder.makeFolder("program");
    for (const QString& file : files) {
        // A name may contain subfolders, and QFile::copy does not create them.
        QDir().mkpath(QFileInfo(programFolder + "/" + file).path());
        QFile::copy(QString(VELTRANO_PROGRAM_FOLDER) + "/" + file, programFolder + "/" + file);
    }
    return programFolder;
}

QByteArray SmallestWmv() {
    // The static is filled on the first call, so ffmpeg runs once per process. The bytes are read
    // before the lambda returns, because its temporary folder is removed then.
    static const QByteArray bytes = [] {
        QTemporaryDir folder;
        const QString made = folder.path() + QStringLiteral("/smallest.wmv");
        const int code = QProcess::execute(
            FFMPEG_EXECUTABLE, {"-v", "error", "-f", "lavfi", "-i",
                                "testsrc=duration=0.2:size=32x32:rate=25", "-c:v", "wmv2", made});
        QFile file(made);
        if (code != 0 || !file.open(QIODevice::ReadOnly))
            qFatal("ffmpeg could not make a WMV file");
        return file.readAll();
    }();
    return bytes;
}

void MakeAviNamedAnyhow(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    // The container is named with "-f avi" because ffmpeg would otherwise choose it from the
    // ending of the path.
    const int code =
        QProcess::execute(FFMPEG_EXECUTABLE, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc=duration=0.2:size=32x32:rate=25", "-c:v",
                                              "mpeg4", "-f", "avi", path});
    if (code != 0) qFatal("ffmpeg could not make an AVI file");
}

void MakeWmv(const QString& path, int seconds) {
    // One master per length and process: ffmpeg runs once, the rest are copies.
    static QTemporaryDir cache;
    // The length is part of the name, so masters of different lengths stay apart in the cache.
    const QString master = cache.path() + QStringLiteral("/master-%1.wmv").arg(seconds);
    if (!QFile::exists(master)) {
        const int code = QProcess::execute(
            FFMPEG_EXECUTABLE,
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("testsrc=duration=%1:size=160x120:rate=25").arg(seconds), "-f", "lavfi",
             "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "wmv2",
             "-c:a", "wmav2", "-shortest", master});
        // Ending here also keeps a half-written master from being taken for a finished one by a
        // later call.
        if (code != 0) qFatal("ffmpeg could not make a WMV file");
    }
    QDir().mkpath(QFileInfo(path).path());
    // QFile::copy refuses to overwrite, so an earlier file has to go first.
    QFile::remove(path);
    if (!QFile::copy(master, path)) qFatal("cannot copy a WMV file to %s", qPrintable(path));
}

void MakeWithFfmpeg(const QString& path, const QStringList& ffmpegArguments) {
    QDir().mkpath(QFileInfo(path).path());
    const int code = QProcess::execute(
        FFMPEG_EXECUTABLE, QStringList{"-v", "error", "-y"} + ffmpegArguments + QStringList{path});
    if (code != 0) qFatal("ffmpeg could not make %s", qPrintable(path));
}

QByteArray FileContents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Sha256(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty array, not the hash of no bytes.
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
    // "p=0" drops the section name, leaving a line such as "wmv2,25/1" for a stream. The empty
    // piece after the last newline is skipped.
    return QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

double ProbeDuration(const QString& path) {
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    // Output that is not a number, or no output, becomes 0.
    return probe.readAllStandardOutput().trimmed().toDouble();
}

int FrameCount(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    probe.waitForFinished(60'000);
    return probe.readAllStandardOutput().trimmed().toInt();
}

// setpts=N/TB gives frame N the time of N seconds in both inputs, so frames are paired by position
// and differing rates or start times do not shift them. The ssim filter prints its summary to
// standard error: from "SSIM Y:0.99 All:0.98 (17.0)" the pattern takes 0.98. Without a summary the
// captured text is empty and the result is 0.
double Similarity(const QString& result, const QString& source) {
    QProcess ffmpeg;
    ffmpeg.start(FFMPEG_EXECUTABLE,
                 {"-nostats", "-i", result, "-i", source, "-lavfi",
                  "[0:v]setpts=N/TB[a];[1:v]setpts=N/TB[b];[a][b]ssim", "-f", "null", "-"});
    ffmpeg.waitForFinished(600'000);
    static const QRegularExpression all(QStringLiteral("SSIM .* All:([0-9.]+)"));
    return all.match(QString::fromUtf8(ffmpeg.readAllStandardError())).captured(1).toDouble();
}

void WriteFirstHalf(const QString& whole, const QString& path, bool live) {
    QFile file(whole);
    // A failed QVERIFY marks the test as failed but returns only from this function; the caller
    // goes on, with nothing written at the path.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The half is rounded down: 7 bytes leave 3.
    QByteArray bytes = file.read(file.size() / 2);
    if (live) {
        const QByteArray fileProperties(
            "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
        const qsizetype at = bytes.indexOf(fileProperties);
        // indexOf gives -1 when the marker is not in the kept half, and the patch below would then
        // hit the wrong byte.
        QVERIFY(at > 0);
        // Only the lowest bit is set and the others are kept, so 2 becomes 3.
        bytes[at + 88] = char(bytes[at + 88] | 1);
    }
    TestFolder::writeFile(path, bytes);
}

QByteArray LittleEndian(quint64 value, int size) {
    QByteArray bytes;
    // The lowest byte goes first: 0x1234 in 2 bytes is 34 12. Higher bytes that do not fit are
    // dropped, and the size must not exceed 8, the width of the value.
    for (int i = 0; i < size; ++i) bytes.append(char(value >> (8 * i)));
    return bytes;
}

quint64 LittleEndianAt(const QByteArray& bytes, qsizetype at, int size) {
    quint64 value = 0;
    // The cast to quint8 comes first because a signed char of FF would widen to all ones and
    // overwrite the higher bytes. The whole field must lie inside the array.
    for (int i = 0; i < size; ++i) value |= quint64(quint8(bytes.at(at + i))) << (8 * i);
    return value;
}

// Built from the inside out, since a chunk's size is known only once its content is.
QByteArray MinimalAvi() {
    auto little = [](quint32 value) { return LittleEndian(value, 4); };
    // The size counts the data without the 8 bytes of name and size. RIFF pads odd chunks to an
    // even length and this helper does not, so the data given to it must be even; the stream
    // header is 56 bytes and the format 40.
    auto chunk = [&](const char* fourcc, const QByteArray& data) {
        return QByteArray(fourcc, 4) + little(quint32(data.size())) + data;
    };
    // One video stream of one 16x16 frame: type, handler, flags, priority and language,
    // initial frames, scale, rate, start, length, ...; then its BITMAPINFOHEADER.
    const QByteArray streamHeader = QByteArray("vidsFMP4", 8) + little(0) + little(0) + little(0) +
                                    little(1) + little(25) + little(0) + little(1) +
                                    QByteArray(20, '\0');
    // The first field is the structure's own size: three fields of 4 bytes and 28 zeros make 40.
    const QByteArray format = little(40) + little(16) + little(16) + QByteArray(28, '\0');
    const QByteArray streams =
        chunk("LIST", "strl" + chunk("strh", streamHeader) + chunk("strf", format));
    return chunk("RIFF", "AVI " + chunk("LIST", "hdrl" + streams) + chunk("LIST", "movi") +
                             chunk("idx1", {}));
}

LaunchRequest Program(const QString& program, const QStringList& arguments) {
    LaunchRequest request;
    request.program = program;
    request.arguments = arguments;
    return request;
}

// The second "sh" becomes $0 of the script, which is why the arguments begin at $1.
ShellProgram::ShellProgram(const QString& script, const QStringList& arguments,
                           const QString& source)
    : request(Program(QStringLiteral("/bin/busybox"),
                      QStringList{"sh", "-c", script, "sh"} + arguments)) {
    // Close-on-exec keeps this descriptor from leaking into programs under its own number.
    if (!source.isEmpty())
        request.source = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
}

ShellProgram::~ShellProgram() {
    // A copy of the request does not keep the source open, so it must not be started after this
    // object is gone.
    if (request.source >= 0) ::close(request.source);
}

int RunToEnd(ProcessLauncher& launcher, const LaunchRequest& request, QByteArray* outputTail) {
    ProcessStart started = launcher.start(request);
    // The minus sign keeps the two outcomes apart: error 2 gives -2, while an exit code is not
    // negative.
    if (!started.process) return -started.systemError;
    // The wait is all the work, so the body is empty. There is no overall limit: the loop lasts
    // until the program reports its end.
    while (!started.process->waitForEnd(1000)) {
    }
    if (outputTail) *outputTail = started.process->outputTail();
    return started.process->exitCode();
}

ResultFixture::ResultFixture(const QString& outputFolder, const QString& finalName) {
    // The folder is opened first because the result file is made relative to its descriptor.
    result.outputFolder =
        ::open(QFile::encodeName(outputFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string hiddenName;
    ResultFileRoute route;
    // The name starts empty and is filled in by this call; it is kept in the result because
    // removal needs it later.
    result.file = MakeResultFile(result.outputFolder, hiddenName, route);
    if (result.file < 0) qFatal("cannot make a result file in %s", qPrintable(outputFolder));
    result.hiddenName = QByteArray::fromStdString(hiddenName);
    result.finalName = QFile::encodeName(finalName);
}

ResultFixture::~ResultFixture() {
    // The removal uses both descriptors, so it has to come before they are closed.
    RemoveHiddenFile(result.outputFolder, result.hiddenName.toStdString(), result.file);
    ::close(result.file);
    ::close(result.outputFolder);
}

QString ResultFixture::childPath() {
    // The number is the one the descriptor has in the started program, not result.file, so the
    // path has its meaning only there.
    return QStringLiteral("/proc/self/fd/%1").arg(RunnerFd::ResultFile);
}

QByteArray ResultFixture::written() const {
    // At most the first 64 KiB are returned. pread starts at offset 0 and leaves the file position
    // alone; a failed read gives an empty array.
    QByteArray bytes(64 * 1024, '\0');
    const ssize_t got = ::pread(result.file, bytes.data(), size_t(bytes.size()), 0);
    bytes.truncate(got > 0 ? got : 0);
    return bytes;
}

// Each level is made relative to the open descriptor of the one above, so no single call sees the
// long path. At depth 22 the names and slashes add 22 * 201 = 4422 bytes.
QString MakeDeepFolder(const QString& top, int depth) {
    const QString name(200, u'd');
    int folder = ::open(QFile::encodeName(top).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QString path = top;
    for (int i = 0; i < depth && folder >= 0; ++i) {
        ::mkdirat(folder, name.toLatin1().constData(), 0755);
        // The new level is opened before its parent is closed, since the lookup starts there. This
        // also decides success: a folder that already exists is accepted, and a failure leaves -1,
        // which ends the loop.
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
    // A failed open skips the write. A write that fails midway returns false and leaves a partial
    // file, as the old content was cut off on opening.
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

void MakeProtectedWmv(const QString& wmv, const QString& path, bool extended) {
    QFile in(wmv);
    if (!in.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(wmv));
    QByteArray bytes = in.readAll();
    // The fields patched below end at byte 28 and the new object goes in at 30, so that much must
    // be present.
    if (bytes.size() < 30) qFatal("%s has no ASF header", qPrintable(wmv));
    const QByteArray guid = extended ? QByteArray(
                                           "\x14\xE6\x8A\x29\x22\x26\x17\x4C\xB9\x35\xDA\xE0\x7E"
                                           "\xE9\x28\x9C",
                                           16)
                                     : QByteArray(
                                           "\xFB\xB3\x11\x22\x23\xBD\xD2\x11\xB4\xB7\x00\xA0\xC9"
                                           "\x55\xFC\x6E",
                                           16);
    // Content Encryption: secret data, protection type "DRM", key id, licence address;
    // Extended: the data of a licence header.
    const QByteArray body = extended ? LittleEndian(8, 4) + QByteArray("<WRMHEAD")
                                     : LittleEndian(4, 4) + QByteArray("\x01\x02\x03\x04", 4) +
                                           LittleEndian(4, 4) + QByteArray("DRM", 4) +
                                           LittleEndian(4, 4) + QByteArray("key", 4) +
                                           LittleEndian(1, 4) + QByteArray(1, '\0');
    // The size includes the 16 bytes of the GUID and the 8 of the size field itself: a 12-byte
    // extended body gives 36, the 29-byte plain one 53.
    const QByteArray object = guid + LittleEndian(quint64(24 + body.size()), 8) + body;
    // The header object: its size (at 16) and the number of objects it holds (at 24) grow;
    // the new object goes first among them.
    const quint64 headerSize = LittleEndianAt(bytes, 16, 8);
    const quint64 objects = LittleEndianAt(bytes, 24, 4);
    // Both replacements keep their length, so the offsets stay valid until the insertion, which
    // comes last.
    bytes.replace(16, 8, LittleEndian(headerSize + quint64(object.size()), 8));
    bytes.replace(24, 4, LittleEndian(objects + 1, 4));
    bytes.insert(30, object);
    TestFolder::writeFile(path, bytes);
}
