#pragma once

#include "files/FileIdentity.h"

#include <QHash>
#include <QString>

#include <optional>

// Which sources of a batch give which results, decided before any encoder starts: no two
// sources give one result. The window's run and veltrano-convert plan their batches alike.
class ResultPlan {
public:
    enum class Fate {
        Convert,
        SameSourceAgain,  // the source that gives this result already (named twice)
        SameResult,       // an earlier, other source gives this result
    };
    struct Planned {
        Fate fate = Fate::Convert;
        QString earlierSource;     // the one planned first, for SameSourceAgain and SameResult
        int earlierPosition = -1;  // the position it was added with
    };

    // Plans `source`, at `position` in the caller's order, to give the result at `output`.
    // Results are told apart by the file their folder is and their name, sources by the file
    // they are, so two spellings of one path agree.
    Planned add(const QString& source, const QString& output, int position);

private:
    // A result by its folder and its name: it can be replaced, its folder cannot. A folder
    // that is not there yet is known by its path.
    struct ResultKey {
        std::optional<FileIdentity> folder;
        QString folderPath;  // only without an identity
        QString name;
        friend bool operator==(const ResultKey&, const ResultKey&) = default;
        friend size_t qHash(const ResultKey& key, size_t seed) {
            const size_t folder =
                key.folder ? FileIdentityHash()(*key.folder) : qHash(key.folderPath);
            return qHashMulti(seed, folder, key.name);
        }
    };
    ResultKey resultKey(const QString& output);

    struct PlannedSource {
        QString path;
        int position;
    };
    QHash<ResultKey, PlannedSource> sourceOfResult_;
    QHash<QString, std::optional<FileIdentity>> folderIdentities_;  // by the folder's path
};
