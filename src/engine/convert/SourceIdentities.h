#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <unordered_set>

// The files no result may replace: the sources of a batch, by device and inode.
class SourceIdentities {
public:
    void add(const QString& path);
    // Whether the entry `name` of `folder` (not followed when a link) is one of them.
    bool contains(int folder, const QByteArray& name) const;
    // Whether the entry at `path` (not followed when a link) is one of them.
    bool containsPath(const QString& path) const;

private:
    struct Identity {
        unsigned long long device, inode;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct Hash {
        size_t operator()(const Identity& id) const {
            return std::hash<unsigned long long>()(id.inode * 1000003ULL ^ id.device);
        }
    };
    std::unordered_set<Identity, Hash> identities_;
};
