#pragma once

#include "CommandLine.h"
#include "engine/convert/BatchPlanner.h"

#include <QList>
#include <QString>

class ConversionBatch;
class FolderScanner;

// The batch a command line names, in order: each file as given, each folder's matching
// files as the window's folder walk finds them, then the paths of --files-from. A file
// named twice for one result (as itself and within its folder, say) is one source.
class BatchPlan {
public:
    // Raises nothing; a --files-from that cannot be read is `readError`. Every source found
    // is added to `batch`, so that no result replaces one.
    BatchPlan(const ConvertOptions& options, FolderScanner& scanner, ConversionBatch& batch);

    const QList<PlannedFile>& items() const { return planner_.files(); }
    QString readError() const { return readError_; }

private:
    struct Source {
        QString path;
        bool nameable;   // its bytes are a valid name in the system's encoding
        QString root{};  // the folder it was found in, as given; empty for a file given
    };
    void addPath(const QByteArray& path);
    void readFilesFrom(const QByteArray& file, bool nulSeparated);
    void plan(const Source& source);

    const ConvertOptions& options_;
    FolderScanner& scanner_;
    QList<Source> sources_;
    BatchPlanner planner_;
    QString readError_;
};
