#pragma once

// Opening files and folders so that nothing but what was asked for is met: a regular file
// is opened only when it is one (a FIFO or a device could block or act when opened), never
// through a link at its name. Plain POSIX, no Qt.

#include <sys/stat.h>
#include <sys/types.h>

#include "FileIdentity.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

// Paths of any length are taken (PathInFolder).

// Opens the entry `name` of `folder` (AT_FDCWD: a path) with `flags` (and `mode` when they
// create it) when it is a regular file, never following a link at the name and never
// blocking on what it finds. Fills `info` when given. Returns -1 with errno set otherwise
// (ELOOP for a link, EINVAL for anything else that is no regular file).
int OpenRegularFileAt(int folder, const char* name, int flags, mode_t mode = 0,
                      struct stat* info = nullptr);

// Opens the file at `path` for reading, links followed. Returns -1 with errno set.
int OpenForReading(const char* path);
// Opens the file at `path` for reading as OpenRegularFileAt does: only a regular file, not
// through a link at its name. Returns -1 with errno set.
int OpenRegularFileForReading(const char* path);

// Makes a file in memory, read and written through the descriptor it returns (and those
// it is handed on as); -1 with errno set.
int MakeMemoryFile(const char* name);
// Makes an unnamed file in the folder open as `folder` (it has no name anyone could open,
// and goes when its last descriptor closes); -1 with errno set, EOPNOTSUPP where the
// folder's disk has no unnamed files.
int MakeUnnamedFileAt(int folder);
// Opens the folder `relative` ("a/b/c") below the folder open as `folder`, making each of
// its folders that is not there with the user's usual mode, by descriptor, never through a
// link (ELOOP where one stands in its place, ENOTDIR where a file does); -1 with errno set.
int MakeFoldersAt(int folder, const std::string& relative);

// Opens the folder at `path` for listing and for opening its entries. Returns -1 with errno.
int OpenFolder(const char* path);

// The status of the entry `name` of `folder` (AT_FDCWD: a path); false with errno set.
bool StatAt(int folder, const char* name, struct stat& info, Links links);

// A file's access and modification times, each as "SECONDS.NANOSECONDS".
struct FileTimes {
    std::string accessed, modified;
};
std::optional<FileTimes> TimesOf(int fd);
// The size of the file open as `fd`, in bytes.
std::optional<long long> SizeOfFile(int fd);
// Reads through `fd` leave the file's access time alone from now on, where the user owns
// the file (others' files are read as ever); answers whether they do.
bool KeepAccessTime(int fd);

// What a path holds (links followed), for code that hands the path to someone who opens it.
enum class EntryKind { Missing, RegularFile, Folder, Other };
EntryKind KindOf(const char* path);

// Reads exactly `size` bytes at `at`; false at the end of the file or on an error.
bool ReadAt(int fd, off_t at, void* buffer, size_t size);
// Reads up to `size` bytes at `at`, fewer only at the end of the file; -1 with errno set on
// an error.
ssize_t ReadUpTo(int fd, off_t at, void* buffer, size_t size);
// Writes all of `size` bytes; false on an error.
bool WriteAll(int fd, const void* buffer, size_t size);

// Flushes the folder's entries to disk, so the names just made there last through a crash.
// True also where the file system cannot flush folders (nothing to wait for there).
bool SyncFolder(const char* path);

// Whether the file open as `fd` belongs to the user this program runs as.
bool IsOwnedByThisUser(int fd);

// Closes `fd` when it is open and marks it closed.
void CloseFile(int& fd);
