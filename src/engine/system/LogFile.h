#pragma once

#include <QByteArray>

// Appends `entry` to the log at `path` in one write, so entries from two programs appending
// at once do not interleave. Missing folders are made, private to the user. When the entry
// would take the log past `limit` bytes, the log first becomes its one older copy
// (`path`.1) and a new one starts. Never writes through a link, nor to anything but a
// regular file. A log that cannot be written is left alone: false then.
bool AppendToLog(const QByteArray& path, const QByteArray& entry, qint64 limit);
