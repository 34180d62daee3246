#pragma once

#include <QString>

// The output file name for a source: its last extension replaced by ".avi" (any case);
// a name without "." gets ".avi" appended.
QString OutputFileName(const QString& sourcePath);
