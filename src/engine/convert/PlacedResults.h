#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The folders a batch placed results in. They are flushed to disk once when the batch ends,
// so the new names last through a crash; per file this would cost more than the rest of
// the runner together, and until the flush a crash can at worst undo a rename, which
// leaves the earlier result whole.
class PlacedResults {
public:
    PlacedResults() = default;
    PlacedResults(const PlacedResults&) = delete;
    PlacedResults& operator=(const PlacedResults&) = delete;
    ~PlacedResults() { flush(); }

    // A result placed at `resultPath`.
    void add(const QString& resultPath);
    // Flushes the folders; returns those that could not be flushed, where the new results
    // may be lost in a crash.
    QStringList flush();

private:
    QSet<QString> folders_;
};
