#pragma once

#include "files/FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <unordered_set>

// The files no result may replace: the sources of a batch, by the files they are.
class SourceIdentities {
public:
    void add(const QString& path);
    // Whether the entry `name` of `folder` (not followed when a link) is one of them.
    bool contains(int folder, const QByteArray& name) const;
    // Whether the entry at `path` (not followed when a link) is one of them.
    bool containsPath(const QString& path) const;

private:
    std::unordered_set<FileIdentity, FileIdentityHash> identities_;
};
