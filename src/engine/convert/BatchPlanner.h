#pragma once

#include "files/FileIdentity.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class ConversionBatch;

// One file of a batch and what becomes of it, decided before any encoder starts.
struct PlannedFile {
    enum class Fate {
        Convert,
        // An earlier, other source gives the same result: converted only when no source
        // before it made that result.
        SameResult,
        WouldReplaceSource,  // its result would replace a source of the batch: never made
        KeptFromBefore,      // its result is there from before, and is kept
        Unnameable,          // its bytes are no valid name in the system's encoding
        Placeless,           // kept folders: its own lies outside the root (`reason` says how)
    };
    QString source;
    QString output;
    Fate fate = Fate::Convert;
    // SameResult: the first file with this result, by its place in the plan (counted from
    // 0). WouldReplaceSource: the source it would replace, by its place among the batch's
    // sources.
    qsizetype other = -1;
    QString otherSource{};  // SameResult: that first file's source
    QString reason{};       // Placeless: why
};

// Plans a batch's files: which source gives which result, so that no two sources give one
// result at once and no result replaces a source. The window's run and veltrano-convert
// plan their batches with it. Results are told apart by the folder they are in (the file
// it is) and their name, sources by the file they are, so two spellings of one path agree.
class BatchPlanner {
public:
    // A source named again for the result it already gives: converted again (the window's
    // rows), or one file of the batch (veltrano-convert's paths).
    enum class Repeats { ConvertedAgain, Dropped };

    // `batch` knows every source planned: a result that would replace one is never made.
    BatchPlanner(const ConversionBatch& batch, Repeats repeats);

    // The file to be planned at `index` already makes the result at `output` from `source`:
    // it started ahead of files planned before it, and that result stays its own. Called
    // before any file is added.
    void reserveResult(qsizetype index, const QString& source, const QString& output);
    // Plans `source` to give the result at `output`; false when it is dropped as a repeat.
    bool add(const QString& source, const QString& output);
    // Plans a source whose bytes are no valid name: it cannot be converted.
    void addUnnameable(const QString& source, const QString& output);
    // Plans a source that has no place below the output folder, for `reason`.
    void addPlaceless(const QString& source, const QString& reason);
    // The result of the file at `index` (planned to be converted) is there from before and
    // is kept. It stands as made: a later file with that result (SameResult) is not
    // converted over it.
    void keepResult(qsizetype index);
    // Keeps the result of the file at `index`, planned to be converted, when a complete
    // result of the user's own is there already; answers whether it did. Anything else there
    // (a truncated file, a link, a FIFO, another user's file) is what a conversion replaces,
    // or fails on when it may not.
    bool keepResultIfThere(qsizetype index);

    const QList<PlannedFile>& files() const { return files_; }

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

    const ConversionBatch& batch_;
    Repeats repeats_;
    QList<PlannedFile> files_;
    QHash<ResultKey, qsizetype> firstOfResult_;  // the first file planned for each result
    QHash<qsizetype, QString> reservedSources_;  // by the place of the file that will come
    QHash<QString, std::optional<FileIdentity>> folderIdentities_;  // by the folder's path
};
