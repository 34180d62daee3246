#include "SourceIdentities.h"

#include <QFile>

void SourceIdentities::add(const QString& path) {
    const int position = added_++;
    if (const auto identity = IdentityOfPath(QFile::encodeName(path).constData(), Links::Followed))
        positions_.try_emplace(*identity, position);
}

bool SourceIdentities::contains(int folder, const QByteArray& name) const {
    // A link at the result's name is replaced, not written through: only the file that
    // is there itself counts.
    const auto identity = IdentityAt(folder, name.constData(), Links::NotFollowed);
    return identity && positions_.contains(*identity);
}

std::optional<int> SourceIdentities::positionAt(const QString& path) const {
    const auto identity = IdentityOfPath(QFile::encodeName(path).constData(), Links::NotFollowed);
    if (!identity) return std::nullopt;
    const auto found = positions_.find(*identity);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
}
