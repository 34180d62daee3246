/*
 * Looks up, lists, copies, renames and removes files and folders through POSIX calls and QFile. A
 * path goes through nativePath, which puts root_ in front, and is then encoded for the system. The
 * yes-or-no queries answer false when the system call fails, and search gives an empty list, while
 * attributes, subFolderNames and most of the changing methods throw RuntimeError. Listings read a
 * folder through DirectoryHandle, filter its entries and sort what is left. Nothing is cached, so
 * an answer can be outdated by the time the caller acts on it.
 */
#include "FileSystem.h"

#include "RuntimeError.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Closes the folder on every way out, a throw included. Copying is deleted because two owners
// would close the same DIR twice. A failed open leaves get() null, with errno still telling why if
// it is read straight away.
class DirectoryHandle {
public:
    explicit DirectoryHandle(const QByteArray& path) : dir_(::opendir(path.constData())) {}
    ~DirectoryHandle() {
        if (dir_) ::closedir(dir_);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Whether an entry is a folder, following links; readdir's type saves a stat mostly.
bool entryIsFolder(const QByteArray& folder, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    // Only a link or an unreported type needs the stat below. A link that leads nowhere fails that
    // stat and counts as no folder.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat info;
    const QByteArray path = folder + '/' + entry->d_name;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void sortNames(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        if (folded != 0) return folded < 0;
        // Names equal but for case are ordered by their bytes, so "A" comes before "a" whatever
        // order readdir gave them in.
        return QFile::encodeName(a) < QFile::encodeName(b);
    });
}

bool hasWildcard(const QString& text) {
    return text.contains(u'*') || text.contains(u'?');
}

bool matchFrom(const QString& name, qsizetype n, const QString& pattern, qsizetype p) {
    // Iterative glob with one backtrack point: linear for the patterns used here.
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            // A mismatch goes back to the last star and lets it take one more character. With
            // "*ab" on "aab", the star first takes nothing, 'b' fails against the second 'a', the
            // star then takes the first 'a', and "ab" matches the rest.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

}  // namespace

bool matchesWildcard(const QString& name, const QString& pattern) {
    // "*.*" means every name here, also one without a dot such as README, which the matching below
    // would refuse.
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) return true;
    return matchFrom(name.toCaseFolded(), 0, pattern.toCaseFolded(), 0);
}

FileSystem::FileSystem(QString root) : root_(std::move(root)) {}

QString FileSystem::nativePath(const QString& path) const {
    // Joined without a separator: root "/r" and path "/a" give "/r/a", so with a root set a path
    // must bring its own leading slash.
    return root_.isEmpty() ? path : root_ + path;
}

int FileSystem::attributes(const QString& path) const {
    const QByteArray native = QFile::encodeName(nativePath(path));
    struct stat link;
    // An empty path is refused before the call, as with a root set it would name the root itself.
    // errno says nothing in that case, hence the explicit ENOENT.
    if (path.isEmpty() || ::lstat(native.constData(), &link) != 0)
        throw RuntimeError::fromErrno(path.isEmpty() ? ENOENT : errno);
    struct stat target = link;
    const bool isLink = S_ISLNK(link.st_mode);
    // A link that leads nowhere is described by its own mode, so it still gets attributes instead
    // of an error.
    if (isLink && ::stat(native.constData(), &target) != 0) target = link;

    int value = 0;
    if (S_ISDIR(target.st_mode)) {
        value |= FileAttribute::Directory;
    } else {
        value |= FileAttribute::Archive;
    }
    if (isLink) value |= FileAttribute::ReparsePoint;
    // Looks at the owner's write bit alone, not at whether this process may write.
    if (!(target.st_mode & S_IWUSR)) value |= FileAttribute::ReadOnly;
    // Trailing slashes go first, or the last part would be empty: "/a/.b/" becomes "/a/.b", then
    // ".b", which is hidden.
    QString name = path;
    while (name.size() > 1 && name.endsWith(u'/')) name.chop(1);
    name = name.mid(name.lastIndexOf(u'/') + 1);
    if (name.startsWith(u'.') && name != QLatin1String(".") && name != QLatin1String(".."))
        value |= FileAttribute::Hidden;
    return value;
}

bool FileSystem::canReadModificationTime(const QString& path) const {
    struct stat info;
    return !path.isEmpty() && ::stat(QFile::encodeName(nativePath(path)).constData(), &info) == 0;
}

bool FileSystem::isExistingFile(const QString& path) const {
    struct stat info;
    return !path.isEmpty() &&
           ::stat(QFile::encodeName(nativePath(path)).constData(), &info) == 0 &&
           !S_ISDIR(info.st_mode);
}

std::optional<FolderIdentity> FileSystem::folderIdentity(const QString& path) const {
    struct stat info;
    if (::stat(QFile::encodeName(nativePath(path)).constData(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return std::nullopt;
    // Device and inode together tell a folder apart, so two paths that reach the same folder, say
    // through a link, give equal identities.
    return FolderIdentity{static_cast<unsigned long long>(info.st_dev),
                          static_cast<unsigned long long>(info.st_ino)};
}

// Links are followed, so a link and its target are the same file, as are two hard links. False
// also when either path cannot be looked up.
bool FileSystem::isSameFile(const QString& first, const QString& second) const {
    struct stat a, b;
    return ::stat(QFile::encodeName(nativePath(first)).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(nativePath(second)).constData(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    if (!hasWildcard(namePattern)) {
        // One exact entry: no need to read the whole folder.
        struct stat info;
        const QByteArray native = nativeFolder + '/' + QFile::encodeName(namePattern);
        // A pattern ending in a slash has no name part; without this check the stat would find the
        // folder itself.
        if (namePattern.isEmpty() || ::stat(native.constData(), &info) != 0) return names;
        if (S_ISDIR(info.st_mode) && !foldersToo) return names;
        if (namePattern.startsWith(u'.') && !hiddenToo) return names;
        names.append(namePattern);
        return names;
    }

    DirectoryHandle dir(nativeFolder);
    // A folder that cannot be opened gives no matches, where subFolderNames throws.
    if (!dir.get()) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        if (entry->d_name[0] == '.' && !hiddenToo) continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!matchesWildcard(name, namePattern)) continue;
        // Tested last because it may cost a stat, which names already ruled out are spared.
        if (!foldersToo && entryIsFolder(nativeFolder, entry)) continue;
        names.append(name);
    }
    sortNames(names);
    return names;
}

QStringList FileSystem::subFolderNames(const QString& folder) const {
    const QByteArray native = QFile::encodeName(nativePath(folder));
    DirectoryHandle dir(native);
    if (!dir.get()) throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
    QStringList names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry, since a failed stat in entryIsFolder may have set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isDotOrDotDot(entry->d_name) && entryIsFolder(native, entry))
            names.append(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    if (errno != 0) throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
    sortNames(names);
    return names;
}

void FileSystem::copyFile(const QString& from, const QString& to) const {
    const QString source = nativePath(from);
    const QString target = nativePath(to);
    if (!QFile::exists(source)) throw RuntimeError(ErrorNumber::FileNotFound);
    // Copy beside the target, then rename over it: a copy that is running stays intact.
    const QString partial = target + QStringLiteral(".partial");
    // QFile::copy does not overwrite, so a partial file left by an earlier copy would make this
    // one fail.
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        throw RuntimeError(ErrorNumber::PermissionDenied);
    }
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) !=
        0) {
        // Kept before the clean-up, which may change errno.
        const int error = errno;
        QFile::remove(partial);
        throw RuntimeError::fromErrno(error, ErrorNumber::PathNotFound);
    }
}

// Reports no failure: a file that is missing and one that cannot be removed both return quietly. A
// link is removed itself, not its target.
void FileSystem::removeFile(const QString& path) const {
    ::unlink(QFile::encodeName(nativePath(path)).constData());
}

// Replaces an existing target file. A move to another file system fails and throws, as rename does
// not copy.
void FileSystem::renameFile(const QString& from, const QString& to) const {
    if (::rename(QFile::encodeName(nativePath(from)).constData(),
                 QFile::encodeName(nativePath(to)).constData()) != 0)
        throw RuntimeError::fromErrno(errno);
}

bool FileSystem::isPrivateFolder(const QString& path) const {
    struct stat info;
    if (path.isEmpty() || ::lstat(QFile::encodeName(nativePath(path)).constData(), &info) != 0)
        return false;
    // Root may own the folder too, but nobody else may write to it: mode 0755 passes, 0775 does
    // not. As lstat does not follow links, a link to such a folder is refused.
    return S_ISDIR(info.st_mode) && (info.st_uid == ::getuid() || info.st_uid == 0) &&
           !(info.st_mode & (S_IWGRP | S_IWOTH));
}

void FileSystem::createPrivateFolder(const QString& path) const {
    const QByteArray native = QFile::encodeName(nativePath(path));
    // An existing entry is no error yet; the checks below decide. They are stricter than
    // isPrivateFolder: the owner must be this user, and group and others may have no rights at
    // all, so an existing folder with 0750 throws. Its mode is not changed.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw RuntimeError::fromErrno(errno, ErrorNumber::PathNotFound);
    struct stat info;
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077))
        throw RuntimeError(ErrorNumber::PermissionDenied);
}
