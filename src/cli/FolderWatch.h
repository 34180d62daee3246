#pragma once

#include "CommandLine.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

class FolderScanner;

// Which sources of a watched folder (veltrano-convert --watch) are ready to convert: found
// by a scan of the folder as a folder argument is walked, complete (unchanged in size and
// time for SettleSeconds: whatever a writer or a share's lack of events says, a file still
// being written changes), and not converted since they last changed. A result already
// there and not older than its source stands, as --skip-existing has it.
class FolderWatch {
public:
    static constexpr int SettleSeconds = 3;

    explicit FolderWatch(const ConvertOptions& options);

    // Scans the folder; the sources ready now.
    QStringList ready(FolderScanner& scanner);
    // `sources` were converted (or failed) as they are now: not again until they change.
    void taken(const QStringList& sources);

private:
    struct State {
        qint64 size = -1;
        QDateTime modified;
        friend bool operator==(const State&, const State&) = default;
    };
    static State stateOf(const QString& path);

    const ConvertOptions& options_;
    QHash<QString, State> taken_;      // as each was when it was converted
    QHash<QString, State> seen_;       // as each was when last scanned
    QHash<QString, QDateTime> since_;  // unchanged since then
};
