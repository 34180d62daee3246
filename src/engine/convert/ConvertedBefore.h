#pragma once

#include <QString>

// Whether `source` was converted to `output` before: `output` is a complete result of the
// user's own, modified no earlier than the source (a result takes its source's date, or
// the time it was made). A source changed since is not.
bool WasConvertedBefore(const QString& source, const QString& output);
