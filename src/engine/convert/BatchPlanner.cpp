/*
 * Builds the plan one source at a time, a file's index being the size of the list when it is
 * added. Reservations come first; add() then settles each file's fate from the sources known to
 * the batch and from the first file recorded for the same result. keepResult() and
 * keepResultIfThere() may change a fate afterwards, and Batch acts on the finished list.
 */
#include "BatchPlanner.h"

#include "ConversionBatch.h"
#include "engine/base/PathRoutines.h"
#include "files/ResultFiles.h"

#include <QFile>

namespace {
// Links are followed, so a link and its target count as one file. Empty when no identity can be
// had.
std::optional<FileIdentity> identityOf(const QString& path) {
    return IdentityOfPath(QFile::encodeName(path).constData(), Links::Followed);
}
}  // namespace

BatchPlanner::BatchPlanner(const ConversionBatch& batch, Repeats repeats)
    : batch_(batch), repeats_(repeats) {}

BatchPlanner::ResultKey BatchPlanner::resultKey(const QString& output) {
    // A batch's results mostly share a few folders: each is looked up once.
    const QString folder = GetParentFolder(output);
    auto identity = folderIdentities_.constFind(folder);
    if (identity == folderIdentities_.cend())
        identity = folderIdentities_.insert(
            folder, identityOf(folder.isEmpty() ? QStringLiteral(".") : folder));
    // The path is left out when there is an identity, or two spellings of one folder would give
    // different keys.
    return {*identity, *identity ? QString() : folder, GetFileNamePart(output)};
}

// The source is kept apart because files_ has no entry at `index` yet.
void BatchPlanner::reserveResult(qsizetype index, const QString& source, const QString& output) {
    firstOfResult_.insert(resultKey(output), index);
    reservedSources_.insert(index, source);
}

bool BatchPlanner::add(const QString& source, const QString& output) {
    using Fate = PlannedFile::Fate;
    PlannedFile file{source, output};
    // A result that would replace a source is never made, and so takes no result from a
    // later file. A numbered result replaces nothing: each file makes its own.
    const bool numbered = batch_.numbersResults();
    if (const std::optional<int> replaced = batch_.sourceReplacedBy(output);
        replaced && !numbered) {
        file.fate = Fate::WouldReplaceSource;
        file.other = *replaced;
        files_.append(file);
        return true;
    }
    const ResultKey key = resultKey(output);
    const auto first = firstOfResult_.constFind(key);
    // With index 3 reserved, the fourth file added finds 3 == files_.size() and so meets its own
    // reservation, not a rival.
    if (first == firstOfResult_.cend() || *first == files_.size()) {  // none, or its own
        firstOfResult_.insert(key, files_.size());
        files_.append(file);
        return true;
    }
    // An index beyond the list is a reservation. File 1 meeting reserved index 3 gets `other` 3,
    // which Batch recognises as a file started ahead.
    const QString& earlierSource =
        *first < files_.size() ? files_[*first].source : reservedSources_[*first];
    // A source that is not there is known by its path.
    const std::optional<FileIdentity> was = identityOf(earlierSource), is = identityOf(source);
    const bool sameSource = was && is ? was == is : earlierSource == source;
    // Nothing is appended, so the next file takes this index.
    if (sameSource && repeats_ == Repeats::Dropped) return false;
    // A repeat of the same source, or any numbered file, keeps the fate Convert and `other` -1.
    if (!sameSource && !numbered) {
        file.fate = Fate::SameResult;
        file.other = *first;
        file.otherSource = earlierSource;
    }
    files_.append(file);
    return true;
}

// Records no result, so a later file with the same output is not held back by one that cannot
// convert.
void BatchPlanner::addUnnameable(const QString& source, const QString& output) {
    files_.append({source, output, PlannedFile::Fate::Unnameable});
}

void BatchPlanner::addPlaceless(const QString& source, const QString& reason) {
    files_.append({source, {}, PlannedFile::Fate::Placeless, -1, {}, reason});
}

void BatchPlanner::keepResult(qsizetype index) {
    files_[index].fate = PlannedFile::Fate::KeptFromBefore;
}

bool BatchPlanner::keepResultIfThere(qsizetype index) {
    // Only a file still to be converted is looked at: a conflict found by add() must not turn into
    // a kept result.
    if (files_[index].fate != PlannedFile::Fate::Convert ||
        !IsOwnCompleteAvi(QFile::encodeName(files_[index].output).constData()))
        return false;
    keepResult(index);
    return true;
}
