#pragma once

#include <QChar>
#include <QString>

class Environment;
class FileSystem;

// The shared path routines. Paths use the platform's separator only.
inline constexpr QChar PathSeparator = u'/';

// The path up to and including its last separator; empty text when it has none.
QString GetParentFolder(const QString& path);
// The part after the last separator; the whole path when it has none.
QString GetFileNamePart(const QString& path);
// True when the path names an existing folder; never raises.
bool IsFolder(const FileSystem& fileSystem, const QString& path);
// True when the path's modification time can be read; never raises.
bool PathExists(const FileSystem& fileSystem, const QString& path);
// A leading run of separators becomes one; then each inner pair becomes one, in one
// left-to-right pass (a run of three becomes two).
QString CleanSeparators(const QString& path);
// The desktop folder followed by a separator; raises Invalid procedure call when the
// session has no desktop folder.
QString GetDesktopFolder(const Environment& environment);
