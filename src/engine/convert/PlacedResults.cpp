#include "PlacedResults.h"

#include "engine/base/PathRoutines.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
QString folderOf(const QString& path) {
    QString folder = GetParentFolder(path);
    if (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// The file a path names, by device and inode, so two spellings of one path agree; empty
// when there is nothing there.
QString identityOf(const QString& path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino);
}

// A result by its folder's identity and its name: it can be replaced, its folder cannot.
QString resultKey(const QString& resultPath) {
    const QString folder = identityOf(folderOf(resultPath));
    return folder.isEmpty() ? QString() : folder + u'/' + GetFileNamePart(resultPath);
}
}  // namespace

void PlacedResults::add(const QString& resultPath, const QString& source) {
    folders_.insert(folderOf(resultPath));
    if (const QString key = resultKey(resultPath); !key.isEmpty())
        sourceOfResult_.insert(key, identityOf(source));
}

bool PlacedResults::isResultOfAnother(const QString& resultPath, const QString& source) const {
    const auto earlier = sourceOfResult_.constFind(resultKey(resultPath));
    return earlier != sourceOfResult_.cend() && *earlier != identityOf(source);
}

QStringList PlacedResults::flush() {
    QStringList failed;
    for (const QString& folder : std::as_const(folders_)) {
        const int fd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // EINVAL: a file system that cannot flush folders, where there is nothing to wait for.
        if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL)) failed.append(folder);
        if (fd >= 0) ::close(fd);
    }
    folders_.clear();
    failed.sort();
    return failed;
}
