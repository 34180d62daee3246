/*
 * Lets the user pick a folder and returns it without trailing separators, except the root's own;
 * empty when none was chosen.
 */
#include "FolderPicker.h"

#include "engine/base/Dialogs.h"
#include "engine/base/PathRoutines.h"
#include "engine/system/PathChecks.h"

QString BrowseForFolder(Dialogs& dialogs, const FileSystem& fileSystem, const QString& prompt,
                        const QString& startFolder) {
    // A start folder that fails the check is replaced by none.
    const QString start = IsFolder(fileSystem, startFolder) ? startFolder : QString();
    QString chosen = dialogs.browseForFolder(prompt, start);
    if (chosen.isEmpty()) return {};
    chosen = CleanSeparators(chosen);
    while (chosen.size() > 1 && chosen.endsWith(PathSeparator)) chosen.chop(1);
    return chosen;
}
