#pragma once

#include <QSet>
#include <QString>

// The folders a batch placed results in, flushed to disk once when the batch ends, so the
// new names last through a crash. Per file this would cost more than the rest of the
// runner together; and until the flush a crash can at worst undo a rename, which leaves
// the earlier result whole.
class ResultFolders {
public:
    ResultFolders() = default;
    ResultFolders(const ResultFolders&) = delete;
    ResultFolders& operator=(const ResultFolders&) = delete;
    ~ResultFolders() { flush(); }

    // The folder of a result that was placed.
    void add(const QString& resultPath);
    void flush();

private:
    QSet<QString> folders_;
};
