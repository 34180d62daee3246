#pragma once

#include <QChar>
#include <QString>

// The shared path routines. Paths use the platform's separator only.
inline constexpr QChar PathSeparator = u'/';

// The path up to and including its last separator; empty text when it has none.
QString GetParentFolder(const QString& path);
// The part after the last separator; the whole path when it has none.
QString GetFileNamePart(const QString& path);
// A leading run of separators becomes one; then each inner pair becomes one, in one
// left-to-right pass (a run of three becomes two).
QString CleanSeparators(const QString& path);
