#pragma once

#include <QString>

// The kernel's word (inotify) that a file in a folder was written and closed, or moved in:
// a descriptor that turns readable then. Shares that send no such word (NFS, SMB, most FUSE
// file systems) leave it silent; whoever watches scans the folder again now and then all
// the same.
class FolderEvents {
public:
    explicit FolderEvents(const QString& folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Readable when something happened; -1 where the folder cannot be watched.
    int descriptor() const { return fd_; }
    // Takes what happened, so that the descriptor waits again.
    void drain();

private:
    int fd_ = -1;
};
