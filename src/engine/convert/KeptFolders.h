#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Results that keep their sources' folders below one output folder: each source's folder
// relative to a root (a folder the batch was given, or the deepest folder that holds every
// listed source).

// The folder of `source` below `root`, relative to it ("" when it is `root` itself); none,
// with `why` saying why, when its real place is not below the root's (a link leads out).
std::optional<QString> FolderBelow(const QString& root, const QString& source, QString& why);
// The deepest folder that holds every one of `sources`, by their paths; empty for none.
QString DeepestCommonFolder(const QStringList& sources);
