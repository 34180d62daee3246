/*
 * Decides, one source at a time, whether a planned result is new or already claimed. Each output
 * becomes a key of folder and name, and the first source to claim a key keeps it; later claims are
 * only compared with that one.
 */
#include "ResultPlan.h"

#include "engine/base/PathRoutines.h"

#include <QFile>

#include <fcntl.h>

namespace {
std::optional<FileIdentity> identityOf(const QString& path) {
    return IdentityAt(AT_FDCWD, QFile::encodeName(path).constData(), Links::Followed);
}
}  // namespace

ResultPlan::ResultKey ResultPlan::resultKey(const QString& output) {
    // A batch's results mostly share a few folders: each is looked up once.
    const QString folder = GetParentFolder(output);
    // A failed lookup is cached too, so a folder created midway through planning keeps its
    // path-based key and still matches earlier entries.
    auto identity = folderIdentities_.constFind(folder);
    if (identity == folderIdentities_.cend())
        identity = folderIdentities_.insert(
            folder, identityOf(folder.isEmpty() ? QStringLiteral(".") : folder));
    return {*identity, *identity ? QString() : folder, GetFileNamePart(output)};
}

ResultPlan::Planned ResultPlan::add(const QString& source, const QString& output, int position) {
    const ResultKey key = resultKey(output);
    const auto earlier = sourceOfResult_.constFind(key);
    if (earlier == sourceOfResult_.cend()) {
        sourceOfResult_.insert(key, {source, position});
        return {};
    }
    // A source that is not there is known by its path.
    const std::optional<FileIdentity> was = identityOf(earlier->path), is = identityOf(source);
    // Identities decide only when both files were found; if either is missing, the path spellings
    // must match exactly.
    const bool sameSource = was && is ? was == is : earlier->path == source;
    return {sameSource ? Fate::SameSourceAgain : Fate::SameResult, earlier->path,
            earlier->position};
}
