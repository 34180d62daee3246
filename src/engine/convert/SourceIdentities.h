#pragma once

#include "files/FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <unordered_map>

// The files no result may replace: the sources of a batch, by the files they are.
class SourceIdentities {
public:
    // Adds the next source; the first is at position 0.
    void add(const QString& path);
    // Whether the entry `name` of `folder` (not followed when a link) is one of them.
    bool contains(int folder, const QByteArray& name) const;
    // The position of the first source that the entry at `path` (not followed when a link)
    // is; none when it is no source.
    std::optional<int> positionAt(const QString& path) const;

private:
    std::unordered_map<FileIdentity, int, FileIdentityHash> positions_;
    int added_ = 0;
};
