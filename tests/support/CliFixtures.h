#pragma once

// veltrano-convert run as a user runs it, and what to look at afterwards.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

inline const QString Cli = QStringLiteral(VELTRANO_PROGRAM_FOLDER "/veltrano-convert");

struct CliResult {
    int exitCode = -1;  // -1 when it crashed or did not end
    QString out, err;
};

// Runs veltrano-convert with `arguments`, feeding it `input`; through `wrapper` (such as
// setpriv with its options) when given.
CliResult RunCli(const QStringList& arguments, const QByteArray& input = {},
                 const QString& workingFolder = {}, const QStringList& wrapper = {});

// A complete AVI that ffprobe reads.
bool IsCompleteAviFile(const QString& path);

// Every entry below a folder, relative to it, hidden ones included, sorted.
QStringList EntriesBelow(const QString& folder);

// The process ids of running processes whose command lines hold `text` (a runner names the
// result it places).
QStringList ProcessesNaming(const QString& text);

// The bundled sample video number `number`.
QString Sample(int number);

// Other users: a test that runs as root acts as the user nobody (65534) through setpriv,
// and as a neighbour, a third user (4242) who shares folders with them.
inline const QStringList AsNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
constexpr unsigned NeighbourId = 4242;
bool CanActAsNobody();

// A FUSE mount of `backing` at `mountPoint` (bindfs, with `options`), unmounted again with
// this object; empty when FUSE is not available here. With `neighbour`, the neighbour
// mounts it (the mount's user_id is hers), as any user may mount FUSE.
struct FuseMount {
    FuseMount(const QString& backing, const QString& mountPoint, const QStringList& options,
              bool neighbour = false);
    ~FuseMount();
    QString path;
};

// A folder below /tmp that other users may enter (the test folders are private).
struct OpenFolder {
    OpenFolder();
    QString path(const QString& relative = {}) const;
    QTemporaryDir dir{QDir::tempPath() + "/veltrano-open-XXXXXX"};
};

// A throw-away copy of the program folder (veltrano-convert and its helpers), for breaking
// or standing in for its parts.
QString CopyOfProgramFolder(const QString& at);

// Clips a.wmv, b.wmv, ... of one second in `folder`.
QStringList MakeClips(const QString& folder, int count);
