#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The results a batch placed. Their folders are flushed to disk once when the batch ends,
// so the new names last through a crash; per file this would cost more than the rest of
// the runner together, and until the flush a crash can at worst undo a rename, which
// leaves the earlier result whole. It also knows which source each result came from, so
// one source's result never replaces another's.
class PlacedResults {
public:
    PlacedResults() = default;
    PlacedResults(const PlacedResults&) = delete;
    PlacedResults& operator=(const PlacedResults&) = delete;
    ~PlacedResults() { flush(); }

    // A result placed at `resultPath`, made from `source`.
    void add(const QString& resultPath, const QString& source);
    // Whether a result of another source than `source` was placed at `resultPath` (by
    // the file it is, whatever path names its folder).
    bool isResultOfAnother(const QString& resultPath, const QString& source) const;
    // Flushes the folders; returns those that could not be flushed, where the new results
    // may be lost in a crash.
    QStringList flush();

private:
    QSet<QString> folders_;
    QHash<QString, QString> sourceOfResult_;  // by the result's identity
};
