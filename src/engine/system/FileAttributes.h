#pragma once

#include <QString>

#include <sys/stat.h>

// File attribute bits as the program compares them, emulated from POSIX file status.
namespace FileAttribute {
constexpr int ReadOnly = 1;
constexpr int Hidden = 2;
constexpr int System = 4;
constexpr int Directory = 16;
constexpr int Archive = 32;
constexpr int ReparsePoint = 1024;
}  // namespace FileAttribute

// Whether the last part of `path` names a hidden entry: it starts with "." (and is
// neither "." nor "..").
bool IsHiddenName(const QString& path);

// The attribute value of an entry from its own status and, for a link, its target's:
// a folder or an archive, a reparse point when a link, read-only when its owner may not
// write it, hidden as `hidden` says.
int AttributeValue(bool hidden, const struct stat& link, const struct stat& target);
