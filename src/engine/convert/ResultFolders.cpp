/*
 * Gathers the parent folders of placed results in a set, then opens and fsyncs each one once.
 */
#include "ResultFolders.h"

#include "engine/base/PathRoutines.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

void ResultFolders::add(const QString& resultPath) {
    const QString folder = GetParentFolder(resultPath);
    folders_.insert(folder.isEmpty() ? QStringLiteral(".") : folder);
}

void ResultFolders::flush() {
    for (const QString& folder : std::as_const(folders_)) {
        const int fd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A folder that cannot be opened is passed over, so the others still get flushed.
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
    }
    folders_.clear();
}
