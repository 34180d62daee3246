#include "CliFixtures.h"

#include "Fixtures.h"
#include "runner/ResultFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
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
    return complete && !ProbeStreams(path).isEmpty();
}

QStringList EntriesBelow(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries.append(QDir(folder).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

QStringList ProcessesNaming(const QString& text) {
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!commandLine.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromLocal8Bit(commandLine.readAll().replace('\0', ' '));
        if (line.contains(text)) found.append(pid);
    }
    return found;
}

QString Sample(int number) {
    return QDir(VELTRANO_PROGRAM_FOLDER "/Samples")
        .entryInfoList({QStringLiteral("Sample %1 *.wmv").arg(number)})
        .value(0)
        .filePath();
}
