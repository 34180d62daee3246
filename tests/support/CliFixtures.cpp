/*
 * Runs the command-line converter as a child process and supplies what surrounds such a run:
 * clips, sample paths, a copied program folder, other users' rights and FUSE mounts. RunCli blocks
 * while the program works; the file, folder and process helpers then look at what it left behind.
 * Where root or an extra tool is needed, its absence shows as false or an empty path instead of an
 * error, so callers have to check before relying on it.
 */
#include "CliFixtures.h"

#include "Fixtures.h"
#include "files/AviFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

CliResult RunCli(const QStringList& arguments, const QByteArray& input,
                 const QString& workingFolder, const QStringList& wrapper) {
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    if (wrapper.isEmpty())
        process.start(Cli, arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{Cli} + arguments);
    process.write(input);
    // Gives the program an end of file after the input; without it, a program that reads standard
    // input to its end would keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(300'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

bool IsCompleteAviFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool complete = fd >= 0 && IsCompleteAvi(fd);
    if (fd >= 0) ::close(fd);
    // The structure check comes first, so the probe runs only on a file that passed it.
    return complete && !ProbeStreams(path).isEmpty();
}

QStringList EntriesBelow(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries.append(QDir(folder).relativeFilePath(it.next()));
    // QDirIterator promises no order, so sorting is what makes two listings comparable.
    entries.sort();
    return entries;
}

QStringList ProcessesNaming(const QString& text) {
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this open; it is then passed over.
        if (!commandLine.open(QIODevice::ReadOnly)) continue;
        // Arguments are separated by NUL bytes in /proc. As spaces, they let `text` span several
        // arguments, such as "-o out.avi".
        const QString line = QString::fromLocal8Bit(commandLine.readAll().replace('\0', ' '));
        if (line.contains(text)) found.append(pid);
    }
    return found;
}

// The space after the number keeps 1 from matching "Sample 10 ...". Without a match, value(0) is a
// default QFileInfo and the path is empty.
QString Sample(int number) {
    return QDir(VELTRANO_PROGRAM_FOLDER "/Samples")
        .entryInfoList({QStringLiteral("Sample %1 *.wmv").arg(number)})
        .value(0)
        .filePath();
}

// Tries the real access once, as nobody, and keeps the answer for the life of the process.
bool CanActAsNobody() {
    // A build below a private home (root's is 0700) cannot be run as anybody else.
    static const bool can =
        ::geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty() &&
        QProcess::execute(
            AsNobody.first(),
            AsNobody.mid(1) +
                QStringList{"test", "-x", VELTRANO_PROGRAM_FOLDER "/veltrano-convert"}) == 0;
    return can;
}

FuseMount::FuseMount(const QString& backing, const QString& mountPoint, const QStringList& options,
                     bool neighbour) {
    if (::geteuid() != 0 || !QFile::exists("/dev/fuse") ||
        QStandardPaths::findExecutable("bindfs").isEmpty())
        return;
    QStringList command{"bindfs"};
    if (neighbour) {
        // Her own mount, as fusermount3 would make it for her: the capabilities only let
        // the mount happen here without changing the machine's FUSE settings.
        const QByteArray id = QByteArray::number(NeighbourId);
        // Done while still root, as the command below runs with her id. The ownership is not put
        // back when the mount goes.
        for (const QString& folder : {backing, mountPoint})
            if (::chown(QFile::encodeName(folder).constData(), NeighbourId, NeighbourId) != 0)
                return;
        command = QStringList{"setpriv",
                              "--reuid=" + id,
                              "--regid=" + id,
                              "--clear-groups",
                              "--inh-caps=+sys_admin,+dac_override",
                              "--ambient-caps=+sys_admin,+dac_override",
                              "bindfs",
                              "-o",
                              "allow_other"};
    }
    // bindfs goes to the background once mounted, so this returns with the mount in place; path is
    // set only on exit code 0.
    if (QProcess::execute(command.first(),
                          command.mid(1) + options + QStringList{backing, mountPoint}) == 0)
        path = mountPoint;
}

// MNT_DETACH takes the mount away even while something still uses it. If the mount point lies in a
// temporary folder, this must run before that folder is removed, or the removal would reach into
// the backing folder.
FuseMount::~FuseMount() {
    if (!path.isEmpty()) ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
}

OpenFolder::OpenFolder() {
    // Qt keeps one hex digit each for owner, user, group and others, so 0x7755 is mode 0755;
    // QTemporaryDir makes its folder 0700.
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7755));
}

QString OpenFolder::path(const QString& relative) const {
    return relative.isEmpty() ? dir.path() : dir.path() + u'/' + relative;
}

QString CopyOfProgramFolder(const QString& at) {
    QDir().mkpath(at);
    for (const char* name : {"veltrano-convert", "veltrano-run", "veltrano-probe"})
        QFile::copy(QStringLiteral(VELTRANO_PROGRAM_FOLDER "/") + name, at + "/" + name);
    // Links straight to the target when mencoder is itself a link, so the copy does not depend on
    // the link in the program folder.
    QFile::link(QFile::symLinkTarget(VELTRANO_PROGRAM_FOLDER "/mencoder").isEmpty()
                    ? QStringLiteral(VELTRANO_PROGRAM_FOLDER "/mencoder")
                    : QFile::symLinkTarget(VELTRANO_PROGRAM_FOLDER "/mencoder"),
                at + "/mencoder");
    return at;
}

QStringList MakeClips(const QString& folder, int count) {
    QDir().mkpath(folder);
    QStringList clips;
    for (int i = 0; i < count; ++i) {
        clips.append(folder + QStringLiteral("/%1.wmv").arg(QChar(u'a' + i)));
        // Only the first clip is encoded; the others are copies, so all have the same content.
        if (i == 0)
            MakeWmv(clips[0]);
        else
            QFile::copy(clips[0], clips[i]);
    }
    return clips;
}
