#include "SourceIdentities.h"

#include <QFile>

#include <fcntl.h>

void SourceIdentities::add(const QString& path) {
    if (const auto identity =
            IdentityAt(AT_FDCWD, QFile::encodeName(path).constData(), Links::Followed))
        identities_.insert(*identity);
}

bool SourceIdentities::contains(int folder, const QByteArray& name) const {
    // A link at the result's name is replaced, not written through: only the file that
    // is there itself counts.
    const auto identity = IdentityAt(folder, name.constData(), Links::NotFollowed);
    return identity && identities_.contains(*identity);
}

bool SourceIdentities::containsPath(const QString& path) const {
    return contains(AT_FDCWD, QFile::encodeName(path));
}
