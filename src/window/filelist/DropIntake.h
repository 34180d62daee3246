#pragma once

#include <QStringList>

class FileList;
class FileSystem;
class FolderScanner;
class QMimeData;

// Files and folders dropped on the list: a file becomes one row as it is, a folder adds
// every file of its tree.
class DropIntake {
public:
    DropIntake(FileList& list, FolderScanner& scanner, const FileSystem& fileSystem);

    // Whether a drag offers local files; anything else is refused while it hovers.
    static bool ListView1_OLEDragOver(const QMimeData* data);
    void ListView1_OLEDragDrop(const QMimeData* data);
    void AddDroppedPaths(const QStringList& paths);

    static QStringList DroppedPaths(const QMimeData* data);

private:
    bool isFolder(const QString& path) const;

    FileList& list_;
    FolderScanner& scanner_;
    const FileSystem& fileSystem_;
};
