/*
 * Places sources relative to a root so that their folders can be repeated elsewhere: one function
 * follows links before it compares, the other compares paths purely as text.
 */
#include "KeptFolders.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Where `path` really is: its links followed, as far as it exists.
QString RealPath(const QString& path) {
    // The canonical path is empty when the path does not exist; the cleaned absolute path then
    // stands in, its links not followed.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : real;
}
}  // namespace

std::optional<QString> FolderBelow(const QString& root, const QString& source, QString& why) {
    const QString folder = RealPath(QFileInfo(source).absolutePath());
    const QString relative = QDir(RealPath(root)).relativeFilePath(folder);
    // The slash in "../" matters: a folder named "..old" directly below the root is still inside
    // it.
    if (relative == QStringLiteral("..") || relative.startsWith(QStringLiteral("../")) ||
        QDir::isAbsolutePath(relative)) {
        why = QStringLiteral(
                  "its folder lies outside %1 (a link leads to %2): it has no place "
                  "below the output folder")
                  .arg(root, folder);
        return std::nullopt;
    }
    return relative == QStringLiteral(".") ? QString() : relative;
}

QString DeepestCommonFolder(const QStringList& sources) {
    QStringList common;
    bool first = true;
    for (const QString& source : sources) {
        // Keeping empty parts turns "/a/b" into "", "a", "b", so joining restores the leading
        // slash.
        const QStringList parts =
            QDir::cleanPath(QFileInfo(source).absolutePath()).split(u'/', Qt::KeepEmptyParts);
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same]) ++same;
        // Whole parts are compared: "/a/bc" and "/a/bd" share "/a", not "/a/b".
        common = common.mid(0, same);
    }
    if (common.isEmpty()) return {};
    const QString joined = common.join(u'/');
    return joined.isEmpty() ? QStringLiteral("/") : joined;
}
