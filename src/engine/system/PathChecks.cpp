/*
 * Answers path questions through FileSystem and Environment: a folder check turns a failed read
 * into a plain no, while a missing desktop folder raises.
 */
#include "PathChecks.h"

#include "Environment.h"
#include "FileSystem.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/RuntimeError.h"

bool IsFolder(const FileSystem& fileSystem, const QString& path) {
    try {
        return fileSystem.attributes(path) & FileAttribute::Directory;
    } catch (const RuntimeError&) {
        // attributes raises for a path it cannot read, so a missing path is no folder.
        return false;
    }
}

bool PathExists(const FileSystem& fileSystem, const QString& path) {
    return fileSystem.canReadModificationTime(path);
}

QString GetDesktopFolder(const Environment& environment) {
    const QString desktop = environment.desktopFolder();
    if (desktop.isEmpty()) throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    return desktop + PathSeparator;
}
