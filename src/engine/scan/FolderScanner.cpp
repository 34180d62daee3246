#include "FolderScanner.h"

#include "engine/base/ErrorTrap.h"
#include "engine/base/EventLoop.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/RuntimeError.h"

namespace {
// Hidden, system and directory (22); the same behind a link (1046).
constexpr int ProtectedFolder =
    FileAttribute::Directory | FileAttribute::System | FileAttribute::Hidden;
constexpr int ProtectedLinkFolder = ProtectedFolder | FileAttribute::ReparsePoint;
}  // namespace

FolderScanner::FolderScanner(const FileSystem& fileSystem, TrapReports& reports)
    : fileSystem_(fileSystem), reports_(reports) {}

std::optional<int> FolderScanner::folderAttributes(const QString& path) const {
    try {
        const int value = fileSystem_.attributes(path);
        if (value & FileAttribute::Directory) return value;
    } catch (const RuntimeError&) {
    }
    return std::nullopt;
}

bool FolderScanner::isSkippedFolder(const QString& path, int attributes) {
    if (attributes != ProtectedFolder && attributes != ProtectedLinkFolder) return false;
    return CleanSeparators(path) != QString(PathSeparator);  // a root is always looked into
}

void FolderScanner::markVisited(const QString& path, Visited& visited) const {
    const auto identity = fileSystem_.folderIdentity(path);
    if (identity) visited.insert(*identity);
}

std::optional<int> FolderScanner::attributesOf(const QString& path, const WalkState& state) const {
    const auto known = state.found.constFind(path);
    if (known != state.found.cend()) return known->attributes;
    return folderAttributes(path);
}

void FolderScanner::GetSubDirectories2016(QStringList& folders, bool recurse) {
    // What the last walk read and no file pass took goes; one under way keeps its own.
    if (!isScanning()) readFiles_.clear();
    const ScanUnderWay scanning(scans_);
    WalkState state;
    walk(folders, recurse, true, state);
}

// A folder found below is not looked at again: its parent's listing told its attributes
// and identity ([108], [116] and [152] ask of them), and it is entered only while it is
// still the folder that was found.
void FolderScanner::walk(QStringList& folders, bool recurse, bool startFolders, WalkState& state) {
    ErrorTrap trap(reports_, QStringLiteral("AddFolder.GetSubDirectories2016"));
    QStringList found;  // [100]-[104]: the file system needs no object here

    for (qsizetype i = 0; i < folders.size(); ++i) {  // [106]
        const QString entry = folders.at(i);
        const std::optional<int> attributes = attributesOf(entry, state);
        if (!attributes) continue;  // [108]
        // [110], [124]-[128] Windows' path length limit and the names its code page cannot
        // hold do not apply here: every folder Linux can name is entered ("Tom’s videos").
        // [112] Folders found below were marked when they were listed.
        if (startFolders) trap.run(112, [&] { markVisited(entry, state.visited); });
        YieldToEventLoop();                                 // [114]
        if (isSkippedFolder(entry, *attributes)) continue;  // [116]
        try {
            QList<FileSystem::LeftOut> leftOut;
            const auto known = state.found.constFind(entry);
            // Its files, kept for the pass over them: the folder is read once.
            FileSystem::FolderEntries& files = readFiles_[entry];
            files.clear();
            const QList<FileSystem::FoundFolder> subFolders = fileSystem_.subFolders(
                entry,
                known == state.found.cend() ? std::nullopt
                                            : std::optional<FileIdentity>(known->identity),
                leftOut_ ? &leftOut : nullptr, &files);  // [118]
            tellLeftOut(entry, leftOut);
            for (const FileSystem::FoundFolder& subFolder : subFolders) {
                YieldToEventLoop();  // [120]
                if (subFolder.name == QLatin1String(".") ||
                    subFolder.name == QLatin1String(".."))  // [130]
                    continue;
                // A link back into the tree is not walked again.
                if (!state.visited.insert(subFolder.identity).second) continue;
                const QString path = entry + subFolder.name + PathSeparator;
                state.found.insert(path, {subFolder.identity, subFolder.attributes});
                found.append(path);  // [132, 134]
            }
        } catch (const RuntimeError& error) {  // [138]
            readFiles_.remove(entry);
            if (error.number() == ErrorNumber::PermissionDenied ||
                error.number() == ErrorNumber::PathNotFound) {
                // [140]-[148] the folder cannot be listed: it leaves the list.
                const qsizetype first = folders.indexOf(entry);
                if (first >= 0) {
                    folders.removeAt(first);
                    if (first <= i) --i;
                }
            }
        }
    }

    if (!found.isEmpty() && recurse) trap.run(150, [&] { walk(found, true, false, state); });

    for (const QString& entry : std::as_const(found)) {  // [152]
        const std::optional<int> attributes = attributesOf(entry, state);
        if (!attributes) continue;                                        // [154]
        YieldToEventLoop();                                               // [156]
        if (!isSkippedFolder(entry, *attributes)) folders.append(entry);  // [158], [160]
    }
}

QStringList FolderScanner::GetFilesInFolder(const QString& folder, const QString& pattern) const {
    QStringList names;
    for (const FileSystem::ListedFile& file : fileSystem_.listFiles(folder, pattern))
        names.append(file.name);
    return names;
}

void FolderScanner::ForEachFileInTree(const QString& folder, const QStringList& patterns,
                                      const std::function<void(const QString&)>& accept) {
    QString top = folder;
    while (top.size() > 1 && top.endsWith(PathSeparator)) top.chop(1);
    QStringList folders{top == QString(PathSeparator) ? top : top + PathSeparator};
    GetSubDirectories2016(folders, true);
    ErrorTrap skipUnreadable = ErrorTrap::Silent();
    ForEachAcceptedFile(folders, patterns, skipUnreadable, accept);
}

void FolderScanner::ForEachAcceptedFile(const QStringList& folders, const QString& pattern,
                                        ErrorTrap& trap,
                                        const std::function<void(const QString&)>& accept) const {
    ForEachAcceptedFile(folders, QStringList{pattern}, trap, accept);
}

std::optional<FileSystem::FolderEntries> FolderScanner::takeReadFiles(const QString& folder) const {
    const auto found = readFiles_.find(folder);
    if (found == readFiles_.end()) return std::nullopt;
    std::optional<FileSystem::FolderEntries> files(std::move(*found));
    readFiles_.erase(found);
    return files;
}

void FolderScanner::tellLeftOut(const QString& folder,
                                const QList<FileSystem::LeftOut>& entries) const {
    if (!leftOut_ || entries.isEmpty()) return;
    QString plain = CleanSeparators(folder);
    if (plain.size() > 1 && plain.endsWith(PathSeparator)) plain.chop(1);
    leftOut_(plain, entries);
}

void FolderScanner::ForEachAcceptedFile(const QStringList& folders, const QStringList& patterns,
                                        ErrorTrap& trap,
                                        const std::function<void(const QString&)>& accept) const {
    const ScanUnderWay scanning(scans_);
    for (const QString& listed : folders) {  // [120]
        QString entry = listed;
        trap.run(122, [&] { entry.chop(1); });  // its trailing separator
        // [124] The folder's files; the listing has looked at each one already, so it
        // answers [134] (is it an existing file, is it hidden + archive) as well.
        QList<FileSystem::ListedFile> files;
        QList<FileSystem::LeftOut> leftOut;
        // The walk read the folder already, as a rule: its entries are taken from there, once.
        const std::optional<FileSystem::FolderEntries> read = takeReadFiles(listed);
        trap.run(124, [&] {
            files = fileSystem_.listFiles(entry, patterns, leftOut_ ? &leftOut : nullptr,
                                          read ? &*read : nullptr);
        });
        for (const FileSystem::ListedFile& file : std::as_const(files)) {  // [126]
            if (file.name.startsWith(u'~')) {                              // [128]
                leftOut.append({file.name, QStringLiteral("its name starts with ~")});
                continue;
            }
            const QString path = entry + PathSeparator + file.name;  // [130]
            trap.run(134, [&] {
                if (!file.hiddenArchive)
                    accept(CleanSeparators(path));
                else
                    leftOut.append({file.name, QStringLiteral("a hidden file")});
            });
        }  // [136]
        tellLeftOut(entry, leftOut);
        // Between folders the window handles its events, so adding a large tree
        // never freezes it.
        YieldToEventLoop();
    }
}
