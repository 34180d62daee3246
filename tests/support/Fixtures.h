#pragma once

#include "FakeServices.h"

#include <QTemporaryDir>

// A temporary folder for one test, removed afterwards.
class TestFolder {
public:
    TestFolder();
    QString path(const QString& relative = {}) const;
    QString makeFolder(const QString& relative) const;
    // A file at `relative`: one frame of real video when its name ends in ".wmv" (sources
    // must be media files to reach the encoder), "data" otherwise.
    QString makeFile(const QString& relative) const;
    QString makeFile(const QString& relative, const QByteArray& content) const;
    static void writeFile(const QString& path, const QByteArray& content);

private:
    QTemporaryDir dir_;
};

// A tree below `folder` with videos, other files, "~" names and dot-files at two levels;
// returns its root.
QString MakeVideoTree(const TestFolder& folder);
// The paths with `base` shown as "R", for comparing listings.
QStringList Relative(const QStringList& paths, const QString& base);

// A program folder below `folder` holding only the named installed files of the build.
QString MakeProgramFolder(const TestFolder& folder, const QStringList& files);

// The bytes of a tiny real WMV video: five frames at 25 a second, no sound.
QByteArray SmallestWmv();
// A short video in an AVI container at `path`, whatever its name says: a media file whose
// header tells nothing of its length or picture to a reader of ASF headers.
void MakeAviNamedAnyhow(const QString& path);
// A real WMV video (test pattern and tone) of about `seconds` at `path`.
void MakeWmv(const QString& path, int seconds = 1);
// A file at `path` that ffmpeg makes with `ffmpegArguments` (its inputs and options).
void MakeWithFfmpeg(const QString& path, const QStringList& ffmpegArguments);
// All of the file at `path`; empty when it cannot be read.
QByteArray FileContents(const QString& path);
QByteArray Sha256(const QString& path);

// A chain of `depth` folders of 200-letter names below `top`, deeper than the 4,096 bytes
// of path the system takes in one call, made a folder at a time; its path. Files there are
// reached with the file library's functions, which walk such paths.
QString MakeDeepFolder(const QString& top, int depth = 22);
// Copies `file` to `path`, however long.
bool CopyToAnyDepth(const QString& file, const QString& path);
// Whether `path`, however long, holds a complete AVI.
bool IsCompleteAviAtAnyDepth(const QString& path);
// ffprobe's view of a file's streams: "codec_name,r_frame_rate" per stream.
QStringList ProbeStreams(const QString& path);

// The decoded frames of the first video stream of `path`, as ffprobe counts them.
int FrameCount(const QString& path);
// The length ffprobe reads from a media file, in seconds.
double ProbeDuration(const QString& path);
// The structural similarity (SSIM) of a result's frames to its source's, frame by frame in
// order: 1 for the same pictures.
double Similarity(const QString& result, const QString& source);
// The first half of `whole`'s bytes, as a broken download leaves it; as a live capture
// (the ASF broadcast flag set: no declared length) when `live`.
void WriteFirstHalf(const QString& whole, const QString& path, bool live);

// `value` as the `size` bytes of a little-endian field (as RIFF and ASF headers keep them),
// and the field of `size` bytes at `at` of `bytes`.
QByteArray LittleEndian(quint64 value, int size);
quint64 LittleEndianAt(const QByteArray& bytes, qsizetype at, int size);

// The smallest complete AVI with a picture: a RIFF list holding the headers of one 16x16
// video stream of one frame, an empty `movi` list and an index.
QByteArray MinimalAvi();

// A WMV at `path` whose header says it is protected by Windows Media DRM: a copy of `wmv`
// with a Content Encryption object (or, `extended`, an Extended Content Encryption one).
void MakeProtectedWmv(const QString& wmv, const QString& path, bool extended);

// A program to start, without descriptors or result file.
LaunchRequest Program(const QString& program, const QStringList& arguments = {});

// A shell script to start. Every program the runner starts is confined: it runs nothing but
// itself, reads only its source and writes only its result. So the script runs in a static
// busybox. The sandbox lets it start no process: only its builtins run, and its last
// command, which it becomes (exec). It reads the file `source` (when given) as
// SourcePath. Its arguments are $1, $2, ...
struct ShellProgram {
    explicit ShellProgram(const QString& script, const QStringList& arguments = {},
                          const QString& source = {});
    ~ShellProgram();
    ShellProgram(const ShellProgram&) = delete;
    ShellProgram& operator=(const ShellProgram&) = delete;
    LaunchRequest request;
};
inline const QString SourcePath = QStringLiteral("/proc/self/fd/6");

// Starts a program and waits for its end: its exit code, or minus the error number when it
// cannot be started. Its last lines of output go to `outputTail` when given.
int RunToEnd(ProcessLauncher& launcher, const LaunchRequest& request,
             QByteArray* outputTail = nullptr);

// A result file in an output folder, as a conversion prepares one, for starting a program
// that writes a result.
struct ResultFixture {
    ResultFixture(const QString& outputFolder, const QString& finalName);
    ~ResultFixture();
    // Where the started program writes its result.
    static QString childPath();
    // What it has written there so far.
    QByteArray written() const;
    ResultFile result;
};
