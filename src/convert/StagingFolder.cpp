/*
 * Tries TEMP first, without its trailing separators, and falls back to a per-user folder created
 * on demand.
 */
#include "StagingFolder.h"

#include "app/PathRoutines.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"

#include <unistd.h>

QString StagingFolder(const Environment& environment, const FileSystem& fileSystem) {
    QString temp = CleanSeparators(environment.variable(QStringLiteral("TEMP")));
    while (temp.size() > 1 && temp.endsWith(PathSeparator)) temp.chop(1);
    // The trimming stops at one character, so a bare "/" gets this far and needs its own test.
    if (!temp.isEmpty() && temp != QString(PathSeparator) && fileSystem.isPrivateFolder(temp))
        return temp;
    const QString own = environment.systemTempFolder() + PathSeparator +
                        QStringLiteral("veltrano-") + QString::number(::getuid());
    fileSystem.createPrivateFolder(own);
    return own;
}
