/*
 * Splits paths and shortens doubled separators by text alone, without looking at the disk.
 */
#include "PathRoutines.h"

namespace {
QString collapseSeparatorPairs(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        // Steps over the second of a pair, so a third counts afresh: "a///b" gives "a//b".
        if (text[i] == PathSeparator && i + 1 < text.size() && text[i + 1] == PathSeparator) ++i;
    }
    return result;
}
}  // namespace

QString GetParentFolder(const QString& path) {
    const qsizetype last = path.lastIndexOf(PathSeparator);
    return last < 0 ? QString() : path.left(last + 1);
}

QString GetFileNamePart(const QString& path) {
    // Without a separator lastIndexOf gives -1, so mid starts at 0.
    return path.mid(path.lastIndexOf(PathSeparator) + 1);
}

QString CleanSeparators(const QString& path) {
    const bool hasPair = path.contains(QStringView(u"//"));
    if (!path.startsWith(PathSeparator)) return hasPair ? collapseSeparatorPairs(path) : path;
    if (!hasPair) return path;
    // Dropping the whole leading run first turns "///a//b" into "/a/b".
    qsizetype rest = 0;
    while (rest < path.size() && path[rest] == PathSeparator) ++rest;
    return PathSeparator + collapseSeparatorPairs(QStringView(path).mid(rest));
}
