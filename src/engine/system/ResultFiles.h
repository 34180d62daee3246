#pragma once

// How a result file is made safely in a folder that others may write to. Plain POSIX, no
// Qt: the runner (veltrano-run) settles results with it after the window may be gone.
//
// The encoder writes into a private work folder (0700, made afresh) inside the output
// folder; the finished file is checked, flushed and renamed to its final name by
// descriptor, so a link planted by someone else is never followed and a truncated
// file never replaces an earlier result.

#include <string>

// True when the file behind `fd` is a complete AVI: its RIFF chunks add up to the file's
// length exactly and the first one holds the `movi` list and an index. Reads a few
// dozen bytes, not the file.
bool IsCompleteAvi(int fd);

// Makes a private work folder inside the output folder and opens it, locked for as long
// as the descriptor (or a copy of it) stays open. Returns the descriptor and sets `name`
// to the folder's name; -1 with errno set when that cannot be done.
int MakeWorkFolder(int outputFolder, std::string& name);

// Removes the work folders that runs which have ended left behind (a killed runner, a
// power cut): those of this user whose lock nobody holds.
void RemoveStaleWorkFolders(int outputFolder);

// Removes a work folder with everything in it, provided `name` still names the folder
// behind `workFolder`.
void RemoveWorkFolder(int outputFolder, const std::string& name, int workFolder);

enum class SettleResult { Kept, Incomplete, CannotPlace };

// Checks the file `written` in the work folder, flushes it to disk and renames it to
// `finalName` in the output folder (replacing what is there, never following a link). The
// folder itself is flushed once per batch (ResultFolders): until then a crash can at worst
// undo the rename, which leaves the earlier file, whole.
SettleResult SettleResultFile(int workFolder, const char* written, int outputFolder,
                              const char* finalName);
