#include "ResultPlan.h"

#include "engine/base/PathRoutines.h"

#include <QFile>

#include <sys/stat.h>

namespace {
// The file `path` names, by device and inode; the path itself where nothing is there yet.
QString identityOf(const QString& path) {
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return u'"' + path + u'"';
    return QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino);
}

}  // namespace

QString ResultPlan::resultKey(const QString& output) {
    // A batch's results mostly share a few folders: each is looked up once.
    const QString folder = GetParentFolder(output);
    auto identity = folderIdentities_.constFind(folder);
    if (identity == folderIdentities_.cend())
        identity = folderIdentities_.insert(
            folder, identityOf(folder.isEmpty() ? QStringLiteral(".") : folder));
    return *identity + u'/' + GetFileNamePart(output);
}

ResultPlan::Planned ResultPlan::add(const QString& source, const QString& output) {
    const QString key = resultKey(output);
    const auto earlier = sourceOfResult_.constFind(key);
    if (earlier == sourceOfResult_.cend()) {
        sourceOfResult_.insert(key, source);
        return {};
    }
    const bool sameSource = identityOf(*earlier) == identityOf(source);
    return {sameSource ? Fate::SameSourceAgain : Fate::SameResult, *earlier};
}
