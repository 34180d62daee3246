#pragma once

#include "engine/system/FileSystem.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <unordered_set>

class ErrorTrap;
class TrapReports;

// Walks folder trees and lists a folder's files. A folder list holds folder paths, each
// ending in a separator; a walk extends it in place, breadth-first.
class FolderScanner {
public:
    // What goes wrong in a walk goes to `reports`, told where ("AddFolder.
    // GetSubDirectories2016") and at which statement.
    FolderScanner(const FileSystem& fileSystem, TrapReports& reports);

    // Appends every acceptable folder below the listed ones (only the direct sub-folders
    // when recurse is false). One walk never enters the same directory twice.
    void GetSubDirectories2016(QStringList& folders, bool recurse = false);
    // Names of the folder's files (hidden ones included, no folders) matching a pattern.
    QStringList GetFilesInFolder(const QString& folder, const QString& pattern) const;

    // Hands every file of a folder list that matches the pattern to `accept`, as a full
    // path cleaned of doubled separators. Names starting with "~", files that are not
    // there and hidden archive files (attribute value 34) are left out. Failures go to
    // the caller's trap.
    void ForEachAcceptedFile(const QStringList& folders, const QString& pattern, ErrorTrap& trap,
                             const std::function<void(const QString&)>& accept) const;
    // The same for names matching any of `patterns`.
    void ForEachAcceptedFile(const QStringList& folders, const QStringList& patterns,
                             ErrorTrap& trap,
                             const std::function<void(const QString&)>& accept) const;

    // Hands every accepted file in the whole tree below `folder` whose name matches any of
    // `patterns` to `accept`, folder by folder as a walk finds them; what cannot be read is
    // passed over. The drop and veltrano-convert take in a folder this way.
    void ForEachFileInTree(const QString& folder, const QStringList& patterns,
                           const std::function<void(const QString&)>& accept);

    // Told, a folder at a time, of the files and folders that a walk or a file pass leaves
    // out on purpose (hidden files, "~" names, names that are not valid UTF-8, entries that
    // are no regular files, links another user put there), with the reasons; only files
    // matching the patterns are told of. A folder may hold thousands of them.
    using LeftOutObserver =
        std::function<void(const QString& folder, const QList<FileSystem::LeftOut>& entries)>;
    void setLeftOutObserver(LeftOutObserver observer) { leftOut_ = std::move(observer); }
    // Tells the observer of what was left out of `folder` (a trailing separator or none).
    void tellLeftOut(const QString& folder, const QList<FileSystem::LeftOut>& entries) const;

    // Whether a walk or a pass over files is under way: other handlers run in its yields.
    bool isScanning() const { return scans_ > 0; }

private:
    using Visited = std::unordered_set<FileIdentity, FileIdentityHash>;
    struct KnownFolder {
        FileIdentity identity;
        int attributes;
    };
    // What one walk knows: a second walk started during a yield keeps its own.
    struct WalkState {
        Visited visited;
        QHash<QString, KnownFolder> found;  // by path, as its parent's listing saw it
    };
    void walk(QStringList& folders, bool recurse, bool startFolders, WalkState& state);
    // The attributes of a folder; nothing for a path that is no folder or cannot be read.
    std::optional<int> folderAttributes(const QString& path) const;
    // The same, as the walk found it where it did.
    std::optional<int> attributesOf(const QString& path, const WalkState& state) const;
    static bool isSkippedFolder(const QString& path, int attributes);
    void markVisited(const QString& path, Visited& visited) const;

    // The files of a folder the last walk read, taken by the pass over them; none where the
    // walk did not read it.
    std::optional<FileSystem::FolderEntries> takeReadFiles(const QString& folder) const;

    const FileSystem& fileSystem_;
    TrapReports& reports_;
    // Each folder's files as the last walk read them, by the folder's path in its list.
    mutable QHash<QString, FileSystem::FolderEntries> readFiles_;
    LeftOutObserver leftOut_;
    mutable int scans_ = 0;
    // Counts a scan under way for as long as it lives.
    struct ScanUnderWay {
        explicit ScanUnderWay(int& scans) : scans(scans) { ++scans; }
        ~ScanUnderWay() { --scans; }
        int& scans;
    };
};
