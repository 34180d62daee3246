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

// The Windows-1252 code of a character; 256 for one it cannot hold.
int windows1252Code(char16_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
    switch (ch) {
        case 0x20AC:
            return 0x80;
        case 0x201A:
            return 0x82;
        case 0x0192:
            return 0x83;
        case 0x201E:
            return 0x84;
        case 0x2026:
            return 0x85;
        case 0x2020:
            return 0x86;
        case 0x2021:
            return 0x87;
        case 0x02C6:
            return 0x88;
        case 0x2030:
            return 0x89;
        case 0x0160:
            return 0x8A;
        case 0x2039:
            return 0x8B;
        case 0x0152:
            return 0x8C;
        case 0x017D:
            return 0x8E;
        case 0x2018:
            return 0x91;
        case 0x2019:
            return 0x92;
        case 0x201C:
            return 0x93;
        case 0x201D:
            return 0x94;
        case 0x2022:
            return 0x95;
        case 0x2013:
            return 0x96;
        case 0x2014:
            return 0x97;
        case 0x02DC:
            return 0x98;
        case 0x2122:
            return 0x99;
        case 0x0161:
            return 0x9A;
        case 0x203A:
            return 0x9B;
        case 0x0153:
            return 0x9C;
        case 0x017E:
            return 0x9E;
        case 0x0178:
            return 0x9F;
        // Unassigned in the code page; kept as themselves.
        case 0x81:
        case 0x8D:
        case 0x8F:
        case 0x90:
        case 0x9D:
            return ch;
        default:
            return 256;
    }
}
}  // namespace

FolderScanner::FolderScanner(const FileSystem& fileSystem, Dialogs& dialogs)
    : fileSystem_(fileSystem), dialogs_(dialogs) {}

bool FolderScanner::HasInvalidChars(const QString& name) {
    for (const QChar ch : name) {
        const int code = windows1252Code(ch.unicode());
        if (code < 32 || (code >= 127 && code <= 159) || code == 63) return true;
    }
    return false;
}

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

bool FolderScanner::isFirstVisit(const QString& path, Visited& visited) const {
    const auto identity = fileSystem_.folderIdentity(path);
    if (!identity) return true;
    return visited.insert(*identity).second;
}

void FolderScanner::GetSubDirectories2016(QStringList& folders, bool recurse) {
    Visited visited;
    walk(folders, recurse, true, visited);
}

// The folder's attributes are read once ([108] and [116] ask the same question twice).
void FolderScanner::walk(QStringList& folders, bool recurse, bool startFolders, Visited& visited) {
    ErrorTrap trap(dialogs_, QStringLiteral("AddFolder.GetSubDirectories2016"));
    QStringList found;  // [100]-[104]: the file system needs no object here

    for (qsizetype i = 0; i < folders.size(); ++i) {  // [106]
        const QString entry = folders.at(i);
        const std::optional<int> attributes = folderAttributes(entry);
        if (!attributes) continue;                // [108]
        if (entry.size() >= PathLimit) continue;  // [110]
        // [112] Folders found below were marked when they were listed.
        if (startFolders) trap.run(112, [&] { markVisited(entry, visited); });
        YieldToEventLoop();                                 // [114]
        if (isSkippedFolder(entry, *attributes)) continue;  // [116]
        try {
            const QStringList names = fileSystem_.subFolderNames(entry);  // [118]
            for (const QString& name : names) {
                YieldToEventLoop();                                             // [120]
                if (name.size() >= PathLimit) continue;                         // [124]
                if (HasInvalidChars(name)) continue;                            // [126]
                if (name.contains(u'?')) continue;                              // [128]
                if (name == QLatin1String(".") || name == QLatin1String(".."))  // [130]
                    continue;
                const QString subFolder = entry + name + PathSeparator;
                if (!isFirstVisit(subFolder, visited)) continue;  // a link back into the tree
                found.append(subFolder);                          // [132, 134]
            }
        } catch (const RuntimeError& error) {  // [138]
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

    if (!found.isEmpty() && recurse) trap.run(150, [&] { walk(found, true, false, visited); });

    for (const QString& entry : std::as_const(found)) {  // [152]
        const std::optional<int> attributes = folderAttributes(entry);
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

void FolderScanner::ForEachAcceptedFile(const QStringList& folders, const QString& pattern,
                                        ErrorTrap& trap,
                                        const std::function<void(const QString&)>& accept) const {
    for (const QString& listed : folders) {  // [120]
        QString entry = listed;
        trap.run(122, [&] { entry.chop(1); });  // its trailing separator
        // [124] The folder's files; the listing has looked at each one already, so it
        // answers [134] (is it an existing file, is it hidden + archive) as well.
        QList<FileSystem::ListedFile> files;
        trap.run(124, [&] { files = fileSystem_.listFiles(entry, pattern); });
        for (const FileSystem::ListedFile& file : std::as_const(files)) {  // [126]
            if (file.name.startsWith(u'~')) continue;                      // [128]
            const QString path = entry + PathSeparator + file.name;        // [130]
            trap.run(134, [&] {
                if (!file.hiddenArchive) accept(CleanSeparators(path));
            });
        }  // [136]
        // Between folders the window handles its events, so adding a large tree
        // never freezes it.
        YieldToEventLoop();
    }
}
