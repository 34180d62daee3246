#pragma once

// Folders and files that nobody but root and this user can change. Each is checked and then
// used through the one descriptor that was checked, never through its path again, so a
// link or a folder swapped in after the check leads nowhere.

// Opens the folder at `path` when only this user may write it and every folder above it
// belongs to root or this user and is not writable by others (unless sticky). Links in the
// path are resolved first; the folders are then walked one by one, following none. Returns
// -1 when the folder is missing or not trusted.
int OpenTrustedFolder(const char* path);

// Opens the file at `path` for reading when it is a regular file owned by root or this
// user that no one else may write, in folders no one else may change (sticky folders
// aside). Returns -1 otherwise.
int OpenTrustedFile(const char* path);
