/*
 * Works out attribute bits from a name and POSIX status alone, without touching the disk.
 */
#include "FileAttributes.h"

#include <QStringView>

bool IsHiddenName(const QString& path) {
    QStringView name(path);
    while (name.size() > 1 && name.endsWith(u'/')) name.chop(1);
    // Without a separator lastIndexOf gives -1, so the whole text is the name.
    name = name.mid(name.lastIndexOf(u'/') + 1);
    return name.startsWith(u'.') && name != u"." && name != u"..";
}

// A writable dot file gives 32 + 2 = 34; a link to it adds 1024.
int AttributeValue(bool hidden, const struct stat& link, const struct stat& target) {
    int value = 0;
    if (S_ISDIR(target.st_mode)) {
        value |= FileAttribute::Directory;
    } else {
        value |= FileAttribute::Archive;
    }
    if (S_ISLNK(link.st_mode)) value |= FileAttribute::ReparsePoint;
    if (!(target.st_mode & S_IWUSR)) value |= FileAttribute::ReadOnly;
    if (hidden) value |= FileAttribute::Hidden;
    return value;
}
