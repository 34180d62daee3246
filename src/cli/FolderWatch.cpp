#include "FolderWatch.h"

#include "BatchPlan.h"
#include "engine/convert/ConversionBatch.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

// Keeps a reference, so `options` must outlive this object; ready() also needs its watch folder to
// be set.
FolderWatch::FolderWatch(const ConvertOptions& options) : options_(options) {}

FolderWatch::State FolderWatch::stateOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? State{info.size(), info.lastModified()} : State{};
}

QStringList FolderWatch::ready(FolderScanner& scanner) {
    ConvertOptions scan = options_;
    scan.paths = {QFile::encodeName(*options_.watchFolder)};
    scan.filesFrom.clear();
    ConversionBatch unconverted;  // only to plan: where each result goes
    const BatchPlan plan(scan, scanner, unconverted);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList ready;
    QHash<QString, State> seen;
    QSet<QString> present;
    for (const PlannedFile& item : plan.items()) {
        present.insert(item.source);
        const State state = stateOf(item.source);
        if (state.size < 0 || taken_.value(item.source) == state) continue;
        seen[item.source] = state;
        if (seen_.value(item.source) != state) {
            since_[item.source] = now;  // new, or changed since the last scan
            continue;
        }
        if (since_.value(item.source).secsTo(now) < SettleSeconds) continue;
        // A result there from before, not older than its source, stands.
        const QFileInfo result(item.output);
        if (result.exists() && result.lastModified() >= state.modified) {
            taken_[item.source] = state;
            continue;
        }
        ready.append(item.source);
    }
    seen_ = seen;
    // A name that went is forgotten: what a neighbour renames over and over costs nothing.
    const auto gone = [&present](auto entry) { return !present.contains(entry.key()); };
    since_.removeIf(gone);
    taken_.removeIf(gone);
    return ready;
}

// Uses the state from the scan, not a fresh look, so a file that changed while it was being
// converted is offered again.
void FolderWatch::taken(const QStringList& sources) {
    for (const QString& source : sources) taken_[source] = seen_.value(source);
}
