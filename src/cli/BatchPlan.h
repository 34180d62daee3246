#pragma once

#include "CommandLine.h"
#include "engine/convert/ResultPlan.h"

#include <QList>
#include <QString>

class FolderScanner;

// One source of a batch and what becomes of it.
struct BatchItem {
    enum class Plan {
        Convert,
        SkipExisting,  // --skip-existing, and its result is there
        SameResult,    // an earlier source of the batch has the same result: converted only
                       // when no source before it gave that result
        Unnameable,    // its bytes are no valid name in the system's encoding
    };
    QString source;
    QString output;
    Plan plan = Plan::Convert;
    QString earlierSource;       // for SameResult: the first source with this result
    qsizetype earlierItem = -1;  // and its place among the items
};

// The batch a command line names, in order: each file as given, each folder's matching
// files as the window's folder walk finds them, then the paths of --files-from. A file
// named twice for one result (as itself and within its folder, say) is one source.
class BatchPlan {
public:
    // Raises nothing; a --files-from that cannot be read is `readError`.
    BatchPlan(const ConvertOptions& options, FolderScanner& scanner);

    const QList<BatchItem>& items() const { return items_; }
    QString readError() const { return readError_; }

private:
    void addPath(const QByteArray& path);
    void addSource(const QString& source, BatchItem::Plan plan = BatchItem::Plan::Convert);
    void readFilesFrom(const QByteArray& file, bool nulSeparated);

    const ConvertOptions& options_;
    FolderScanner& scanner_;
    QList<BatchItem> items_;
    ResultPlan results_;
    QString readError_;
};
