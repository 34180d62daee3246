/*
 * Answers questions about files and folders through POSIX calls and turns directory entries into
 * sorted name lists. A path gets the optional root put in front and is encoded to bytes before it
 * reaches the system. For a tree, subFolders reads a folder once, returns its sub-folders and can
 * hand the remaining entries to listFiles, which then picks out the files without reading the
 * folder again. Both look at entries relative to an open folder descriptor, refuse links judged
 * foreign and can tell the caller what they passed over. Failures raise a RuntimeError from
 * attributes and subFolders, while the other queries answer with false, nothing or a shorter list.
 */
#include "FileSystem.h"

#include "Wildcards.h"

#include "TrustedPaths.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/RuntimeError.h"
#include "files/FolderReader.h"
#include "files/OpenFiles.h"

#include <QFile>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Whether an entry is a folder, following links; readdir's type saves a stat mostly.
bool entryIsFolder(const QByteArray& folder, const dirent64* entry) {
    if (entry->d_type == DT_DIR) return true;
    // DT_UNKNOWN means the file system did not tell the type, so such an entry needs a stat just
    // as a link does. A broken link fails that stat and counts as no folder.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat info;
    const QByteArray path = folder + '/' + entry->d_name;
    return StatAt(AT_FDCWD, path.constData(), info, Links::Followed) && S_ISDIR(info.st_mode);
}

// `link` must be the entry's own status, taken without following it, and `folder` that of the
// directory holding it. With a followed status S_ISLNK is false and no link would be found
// foreign.
bool isForeign(const struct stat& link, const struct stat& folder) {
    return S_ISLNK(link.st_mode) && !IsFollowedLink(link, folder);
}

// An entry's name as text, or nothing when its bytes are not valid in the system's
// encoding: such a name would come back as other bytes, a path that does not exist.
std::optional<QString> faithfulName(const char* bytes) {
    QString name = QFile::decodeName(bytes);
    // The replacement character alone proves nothing, since a name may really contain U+FFFD. Such
    // a name encodes back to the same bytes and is kept; one where the character stands for a bad
    // byte does not.
    if (name.contains(QChar::ReplacementCharacter) && QFile::encodeName(name) != bytes)
        return std::nullopt;
    return name;
}

// A name as text even where its bytes are not valid UTF-8: each such byte becomes a lone
// surrogate U+DC80..U+DCFF, which no decoded name holds and PrintableText shows as \xNN.
QString shownName(const char* bytes) {
    const QByteArray name(bytes);
    QString shown;
    for (qsizetype at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        // The lead byte gives the expected length of the sequence. With the bytes 61 E9 62, 61 is
        // taken as "a"; E9 announces three bytes but only two are left, so it becomes U+DCE9 and
        // the scan moves on by one, which keeps the "b".
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        const QByteArray sequence = name.mid(at, length);
        const QString decoded = QString::fromUtf8(sequence);
        const bool valid = lead < 0x80 || (lead >= 0xc2 && lead < 0xf5 &&
                                           !decoded.contains(QChar::ReplacementCharacter) &&
                                           decoded.toUtf8() == sequence);
        shown += valid ? decoded : QString(QChar(char16_t(0xdc00 + lead)));
        at += valid ? length : 1;
    }
    return shown;
}

// The byte comparison settles names that differ in case only, so the order does not depend on how
// the directory was read: "b", "a", "A" sort as "A", "a", "b".
bool nameOrder(const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    if (folded != 0) return folded < 0;
    return QFile::encodeName(a) < QFile::encodeName(b);
}

void sortNames(QStringList& names) {
    std::sort(names.begin(), names.end(), nameOrder);
}

// The name when it is plain ASCII, which reads the same as bytes and as text.
std::optional<QLatin1StringView> asciiName(const char* bytes) {
    // The view points into the caller's bytes and copies nothing, so it must not outlive the
    // directory entry.
    qsizetype length = 0;
    for (; bytes[length] != 0; ++length)
        if (static_cast<unsigned char>(bytes[length]) >= 0x80) return std::nullopt;
    return QLatin1StringView(bytes, length);
}

}  // namespace

QString FileSystem::LeftOut::pathIn(const QString& folder) const {
    // The folder may already end in a separator; cleaning removes the doubled one.
    return CleanSeparators(folder + PathSeparator + name);
}

FileSystem::FileSystem(QString root) : root_(std::move(root)) {}

QString FileSystem::nativePath(const QString& path) const {
    // Plain concatenation: with the root "/tmp/fixture", "/docs" becomes "/tmp/fixture/docs".
    return root_.isEmpty() ? path : root_ + path;
}

QByteArray FileSystem::nativeBytes(const QString& path) const {
    return QFile::encodeName(nativePath(path));
}

namespace {
// The status of a link's target, or the link's own when the target is gone.
struct stat targetOf(const QByteArray& native, const struct stat& link) {
    struct stat target = link;
    // A failed look must not leave a half-meant target, so the link's own status is put back.
    if (S_ISLNK(link.st_mode) && !StatAt(AT_FDCWD, native.constData(), target, Links::Followed))
        target = link;
    return target;
}
}  // namespace

int FileSystem::attributes(const QString& path) const {
    const QByteArray native = nativeBytes(path);
    struct stat link;
    // An empty path is refused before the stat and reported as ENOENT, because with a root set it
    // would name the root folder itself. errno is meaningful here only when StatAt has failed.
    if (path.isEmpty() || !StatAt(AT_FDCWD, native.constData(), link, Links::NotFollowed))
        throw RuntimeError::fromErrno(path.isEmpty() ? ENOENT : errno);
    return AttributeValue(IsHiddenName(path), link, targetOf(native, link));
}

QList<FileSystem::ListedFile> FileSystem::listFiles(const QString& folder,
                                                    const QString& pattern) const {
    return listFiles(folder, QStringList{pattern}, nullptr);
}

QList<FileSystem::ListedFile> FileSystem::listFiles(const QString& folder,
                                                    const QStringList& patterns,
                                                    QList<LeftOut>* leftOut,
                                                    const FolderEntries* read) const {
    QList<ListedFile> files;
    const QByteArray path = nativeBytes(folder.isEmpty() ? QStringLiteral("/") : folder);
    // Entries read already need the folder only for a look at one of them.
    FolderReader dir(read ? -1 : OpenFolder(path.constData()));
    // A folder that cannot be opened gives an empty list, not an error.
    if (!read && dir.fd() < 0) return files;
    int opened = -1;
    const auto closeOpened = qScopeGuard([&] {
        if (opened >= 0) ::close(opened);
    });
    auto folderFd = [&] {
        if (!read) return dir.fd();
        // Opened at the first entry that needs a look and kept for the later ones; the guard above
        // closes it on every way out. If opening fails, the entry at hand is dropped.
        if (opened < 0) opened = OpenFolder(path.constData());
        return opened;
    };
    QStringList foldedPatterns;
    // Folded once here, as the matcher expects folded patterns. An empty pattern list matches no
    // name.
    for (const QString& pattern : patterns) foldedPatterns.append(pattern.toCaseFolded());
    auto matches = [&](const auto& name) {
        return std::any_of(
            foldedPatterns.cbegin(), foldedPatterns.cend(),
            [&](const QString& pattern) { return MatchesFoldedWildcard(name, pattern); });
    };
    auto passOver = [&](const char* entry, const QString& reason, bool foreignLink = false) {
        // The lenient decoding puts replacement characters for bad bytes, so a name that is not
        // valid UTF-8 can still match "*.txt" and be told of.
        if (leftOut && matches(QString::fromUtf8(entry)))
            leftOut->append({shownName(entry), reason, foreignLink});
    };
    std::optional<struct stat> folderInfo;  // looked at for the first link only
    auto consider = [&](const char* entryName, unsigned char type) {
        // Only regular files (or links to them) open for reading; the entry's type tells
        // most of them without a look at the file.
        if (type == DT_DIR) return;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
            passOver(entryName, QStringLiteral("not a regular file"));
            return;
        }
        // Most names are plain ASCII: those are matched as the bytes they are, and only a
        // match is made text.
        QString name;
        if (const std::optional<QLatin1StringView> ascii = asciiName(entryName)) {
            if (!matches(*ascii)) return;
            // This copies the text, so the name stays valid after the entry's bytes are gone.
            name = *ascii;
        } else if (const std::optional<QString> decoded = faithfulName(entryName)) {
            if (!matches(*decoded)) return;
            name = *decoded;
        } else {
            passOver(entryName, QStringLiteral("its name is not valid UTF-8"));
            return;
        }
        const bool hidden = entryName[0] == '.';
        // Without a leading dot the hidden bit is not set, so the value cannot be 34 and no stat
        // is needed. Dot-files, links and entries of unknown type go on to the look below.
        if (type == DT_REG && !hidden) {
            files.append({name, false});  // a plain file: 32, or 33 when read-only
            return;
        }
        const int at = folderFd();
        struct stat link, target;
        // An entry that vanished since the folder was read is dropped without a word to `leftOut`.
        if (at < 0 || ::fstatat(at, entryName, &link, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISLNK(link.st_mode) && !folderInfo) {
            folderInfo.emplace();
            if (::fstat(at, &*folderInfo) != 0) return;
        }
        target = link;
        const bool broken = S_ISLNK(link.st_mode) && ::fstatat(at, entryName, &target, 0) != 0;
        // This comes before the foreign check, so a foreign link to a folder is told of by
        // subFolders and not a second time here. It also drops "." and ".." where the listing
        // gives no type.
        if (S_ISDIR(target.st_mode)) return;  // folders, linked or not, are the walk's
        // Tested before `broken`, so a foreign link whose target is gone is reported as foreign.
        if (S_ISLNK(link.st_mode) && isForeign(link, *folderInfo)) {
            passOver(entryName, ForeignLinkReason, true);
            return;
        }
        if (broken) {
            passOver(entryName, QStringLiteral("a broken link"));  // no file
            return;
        }
        // Reached by entries of unknown type and by links, for example a link to a pipe.
        if (!S_ISREG(target.st_mode)) {
            passOver(entryName, QStringLiteral("not a regular file"));
            return;
        }
        constexpr int HiddenArchive = FileAttribute::Hidden | FileAttribute::Archive;
        // The comparison is with the whole value: a writable ".notes" has 2 + 32 = 34 and is
        // marked, a read-only one has 35 and is not, and a link carries 1024 besides.
        files.append({name, AttributeValue(hidden, link, target) == HiddenArchive});
    };
    if (read)
        for (const FolderEntry& entry : *read) consider(entry.name.c_str(), entry.type);
    else
        while (const dirent64* entry = dir.next()) consider(entry->d_name, entry->d_type);
    std::sort(files.begin(), files.end(),
              [](const ListedFile& a, const ListedFile& b) { return nameOrder(a.name, b.name); });
    return files;
}

bool FileSystem::canReadModificationTime(const QString& path) const {
    struct stat info;
    // True for folders too; it asks whether the status, which holds the time, can be had.
    return !path.isEmpty() &&
           StatAt(AT_FDCWD, nativeBytes(path).constData(), info, Links::Followed);
}

bool FileSystem::isExistingFile(const QString& path) const {
    struct stat info;
    // Whatever is no folder counts, devices and pipes included. Links are followed, so a broken
    // one fails the stat.
    return !path.isEmpty() &&
           StatAt(AT_FDCWD, nativeBytes(path).constData(), info, Links::Followed) &&
           !S_ISDIR(info.st_mode);
}

std::optional<FileIdentity> FileSystem::folderIdentity(const QString& path) const {
    struct stat info;
    if (!StatAt(AT_FDCWD, nativeBytes(path).constData(), info, Links::Followed) ||
        !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FileIdentity::Of(info);
}

QStringList FileSystem::search(const QString& pattern, SearchSelection selection) const {
    const qsizetype cut = pattern.lastIndexOf(u'/');
    const QString folder = cut < 0 ? QStringLiteral(".") : pattern.left(cut);
    const QString namePattern = pattern.mid(cut + 1);
    const QByteArray nativeFolder =
        QFile::encodeName(nativePath(folder.isEmpty() ? QStringLiteral("/") : folder));
    const bool foldersToo = selection == SearchSelection::FilesAndFolders;
    const bool hiddenToo = selection != SearchSelection::OrdinaryFiles;

    QStringList names;
    if (!HasWildcard(namePattern)) {
        // One exact entry: no need to read the whole folder.
        struct stat info;
        const QByteArray native = nativeFolder + '/' + QFile::encodeName(namePattern);
        // The system looks the name up here, so letter case counts wherever the file system minds
        // it, unlike in the wildcard branch. A pattern ending in "/" has an empty name and finds
        // nothing.
        if (namePattern.isEmpty() || !StatAt(AT_FDCWD, native.constData(), info, Links::Followed))
            return names;
        if (S_ISDIR(info.st_mode) && !foldersToo) return names;
        if (namePattern.startsWith(u'.') && !hiddenToo) return names;
        names.append(namePattern);
        return names;
    }

    FolderReader dir(OpenFolder(nativeFolder.constData()));
    if (dir.fd() < 0) return names;
    const QString foldedPattern = namePattern.toCaseFolded();
    while (const dirent64* entry = dir.next()) {
        if (isDotOrDotDot(entry->d_name)) continue;
        if (entry->d_name[0] == '.' && !hiddenToo) continue;
        const std::optional<QString> name = faithfulName(entry->d_name);
        if (!name || !MatchesFoldedWildcard(*name, foldedPattern)) continue;
        // Left until after the name has matched, as it may cost a stat.
        if (!foldersToo && entryIsFolder(nativeFolder, entry)) continue;
        names.append(*name);
    }
    sortNames(names);
    return names;
}

QList<FileSystem::FoundFolder> FileSystem::subFolders(const QString& folder,
                                                      std::optional<FileIdentity> expected,
                                                      QList<LeftOut>* leftOut,
                                                      FolderEntries* others) const {
    FolderReader dir(OpenFolder(nativeBytes(folder).constData()));
    const int fd = dir.fd();
    struct stat folderInfo;
    // The status comes from the open descriptor, not from the path, so the identity checked next
    // belongs to the very folder that is then listed.
    if (fd < 0 || ::fstat(fd, &folderInfo) != 0)
        throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
    if (expected && FileIdentity::Of(folderInfo) != *expected)
        throw RuntimeError(ErrorNumber::PathNotFound);
    QList<FoundFolder> found;
    while (const dirent64* entry = dir.next()) {
        const unsigned char type = entry->d_type;
        if (isDotOrDotDot(entry->d_name)) continue;
        // Links and entries of unknown type are handed over even when they turn out to be folders;
        // listFiles looks at them itself and drops those.
        if (others && type != DT_DIR) others->push_back({entry->d_name, type});
        if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
        // One look at the entry from its folder gives its identity and attributes; a link
        // takes a second, at what it leads to.
        struct stat link, target;
        if (::fstatat(fd, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0) continue;
        target = link;
        // A broken link is no sub-folder; listFiles is the one to report it.
        if (S_ISLNK(link.st_mode) && ::fstatat(fd, entry->d_name, &target, 0) != 0) continue;
        if (!S_ISDIR(target.st_mode)) continue;
        if (S_ISLNK(link.st_mode) && isForeign(link, folderInfo)) {
            if (leftOut) leftOut->append({shownName(entry->d_name), ForeignLinkReason, true});
        } else if (const std::optional<QString> name = faithfulName(entry->d_name)) {
            // The target's status is passed twice, so a linked folder gets no reparse-point bit.
            // That agrees with reading its path with a trailing separator, which makes the system
            // resolve the link.
            found.append({*name, FileIdentity::Of(target),
                          AttributeValue(entry->d_name[0] == '.', target, target)});
        } else if (leftOut) {
            leftOut->append(
                {shownName(entry->d_name), QStringLiteral("its name is not valid UTF-8")});
        }
    }
    // The loop ends alike at the end of the folder and on a read error, and errno tells them
    // apart; this needs dir.next() to leave it at 0 after a clean end. On an error the folders
    // found are discarded, though `leftOut` and `others` keep what they were given.
    if (errno != 0) throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
    std::sort(found.begin(), found.end(),
              [](const FoundFolder& a, const FoundFolder& b) { return nameOrder(a.name, b.name); });
    return found;
}

bool FileSystem::isForeignLink(const QString& path) const {
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    // The separator is kept: "/tmp/link" gives "/tmp/" and "/link" gives "/". A bare name has no
    // separator, so its folder is empty and is read as "." below.
    folder = folder.left(folder.lastIndexOf(u'/') + 1);
    struct stat link, holder;
    return StatAt(AT_FDCWD, nativeBytes(path).constData(), link, Links::NotFollowed) &&
           S_ISLNK(link.st_mode) &&
           StatAt(AT_FDCWD,
                  nativeBytes(folder.isEmpty() ? QStringLiteral(".") : folder).constData(), holder,
                  Links::Followed) &&
           isForeign(link, holder);
}
