#pragma once

#include <sys/stat.h>

// Folders, files and links that nobody but root and this user can change. Each is checked
// and then used through the one descriptor that was checked, never through its path again,
// so a link or a folder swapped in after the check leads nowhere.

// Opens the folder at `path` when only this user may write it and every folder above it
// belongs to root or this user and is not writable by others (unless sticky). Links in the
// path are resolved first; the folders are then walked one by one, following none. Returns
// -1 when the folder is missing or not trusted.
int OpenTrustedFolder(const char* path);

// Opens the file at `path` for reading when it is a regular file owned by root or this
// user that no one else may write, in folders no one else may change (sticky folders
// aside). Returns -1 otherwise.
int OpenTrustedFile(const char* path);

// Whether the owners a file system reports for the disk `device` are its owners. A FUSE
// mount reports whatever its daemon likes: only one that this user or root mounted is
// believed.
bool AreOwnersReal(dev_t device);

// Whether the link `link`, an entry of the folder `folder`, may be followed: it belongs to
// this user or root, or it sits in a folder of this user's that no one else may write.
// Anyone else's link could lead into this user's private files.
bool IsFollowedLink(const struct stat& link, const struct stat& folder);

// A regular file opened for reading with every link on its path judged as it is met
// (IsFollowedLink), walked from the root (or the current folder) by descriptor, so what is
// opened is what was judged.
struct JudgedFile {
    enum class Refusal { None, ForeignLink, NotRegular, SystemError };
    int fd = -1;
    Refusal refusal = Refusal::None;
    int error = 0;  // errno, for SystemError
};
JudgedFile OpenRegularFileJudgingLinks(const char* path);
// The same for a folder, opened for reading (and for making files in it through openat);
// a path that leads to no folder is a SystemError (ENOTDIR).
JudgedFile OpenFolderJudgingLinks(const char* path);
