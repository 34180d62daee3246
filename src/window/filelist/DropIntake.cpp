#include "DropIntake.h"

#include "FileList.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/RuntimeError.h"
#include "engine/scan/FolderScanner.h"

#include <QMimeData>
#include <QUrl>

DropIntake::DropIntake(FileList& list, FolderScanner& scanner, const FileSystem& fileSystem)
    : list_(list), scanner_(scanner), fileSystem_(fileSystem) {}

QStringList DropIntake::DroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

bool DropIntake::ListView1_OLEDragOver(const QMimeData* data) {
    return !DroppedPaths(data).isEmpty();
}

void DropIntake::ListView1_OLEDragDrop(const QMimeData* data) {
    AddDroppedPaths(DroppedPaths(data));
}

bool DropIntake::isFolder(const QString& path) const {
    // Carrying the directory bit (raises for an item that is gone), and found by a search
    // that includes folders; the root has no name to search for.
    if (!(fileSystem_.attributes(path) & FileAttribute::Directory)) return false;
    return CleanSeparators(path) == QString(PathSeparator) ||
           !fileSystem_.search(path, SearchSelection::FilesAndFolders).isEmpty();
}

void DropIntake::AddDroppedPaths(const QStringList& paths) {
    // An item that cannot be read (gone, or refused) adds nothing; the rest still do.
    for (QString path : paths) {
        // A file manager may name a folder with a trailing separator.
        while (path.size() > 1 && path.endsWith(PathSeparator)) path.chop(1);
        if (fileSystem_.isForeignLink(path)) {  // planted in a shared folder: not followed
            scanner_.tellLeftOut(GetParentFolder(path),
                                 {{GetFileNamePart(path), FileSystem::ForeignLinkReason, true}});
            continue;
        }
        bool folder = false;
        try {
            folder = isFolder(path);
        } catch (const RuntimeError&) {
            continue;
        }
        if (!folder) {
            list_.AppendRow(path);
            continue;
        }
        scanner_.ForEachFileInTree(path, {QStringLiteral("*.*")},
                                   [this](const QString& file) { list_.AppendRow(file); });
    }
}
