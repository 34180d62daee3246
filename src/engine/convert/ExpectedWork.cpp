#include "ExpectedWork.h"

#include "ResultWarnings.h"
#include "files/OpenFiles.h"

#include <QFile>

#include <fcntl.h>

double ExpectedWork(const QString& source) {
    // Only a regular file is read, so nothing here can block on a FIFO or a device.
    int fd =
        OpenRegularFileAt(AT_FDCWD, QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    KeepAccessTime(fd);
    const AsfFacts facts = ReadAsfFacts(fd);
    CloseFile(fd);
    if (!facts.declaredSeconds || facts.pictureWidth <= 0 || facts.pictureHeight <= 0) return -1;
    return *facts.declaredSeconds * facts.pictureWidth * facts.pictureHeight;
}
