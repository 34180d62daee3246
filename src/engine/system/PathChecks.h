#pragma once

#include <QString>

class Environment;
class FileSystem;

// The shared path questions that ask the system; none of them raises but the last.

// True when the path names an existing folder.
bool IsFolder(const FileSystem& fileSystem, const QString& path);
// True when the path's modification time can be read.
bool PathExists(const FileSystem& fileSystem, const QString& path);
// The desktop folder followed by a separator; raises Invalid procedure call when the
// session has no desktop folder.
QString GetDesktopFolder(const Environment& environment);
