#include "ExpectedWork.h"

#include "ResultWarnings.h"
#include "files/OpenFiles.h"

#include <QFile>

SourceWork ExpectedWork(const QString& source) {
    // Only a regular file is read, so nothing here can block on a FIFO or a device.
    int fd = OpenRegularFileForReading(QFile::encodeName(source).constData());
    // A read of another user's file would move its access time, which its result is to
    // keep: its work stays unknown instead.
    if (fd < 0 || !KeepAccessTime(fd)) {
        CloseFile(fd);
        return {};
    }
    const AsfFacts facts = ReadAsfFacts(fd);
    CloseFile(fd);
    SourceWork found;
    if (!facts.declaredSeconds) return found;
    found.seconds = *facts.declaredSeconds;
    if (facts.pictureWidth > 0 && facts.pictureHeight > 0)
        found.work = found.seconds * facts.pictureWidth * facts.pictureHeight;
    return found;
}
