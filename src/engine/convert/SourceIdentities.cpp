#include "SourceIdentities.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

void SourceIdentities::add(const QString& path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        identities_.insert({static_cast<unsigned long long>(info.st_dev),
                            static_cast<unsigned long long>(info.st_ino)});
}

bool SourceIdentities::contains(int folder, const QByteArray& name) const {
    // A link at the result's name is replaced, not written through: only the file that
    // is there itself counts.
    struct stat info;
    return ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           identities_.contains({static_cast<unsigned long long>(info.st_dev),
                                 static_cast<unsigned long long>(info.st_ino)});
}

bool SourceIdentities::containsPath(const QString& path) const {
    return contains(AT_FDCWD, QFile::encodeName(path));
}
