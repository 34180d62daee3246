#pragma once

// The freedesktop.org trash, by descriptor: where a file goes, its record for the file
// manager, and nothing through a folder or a link another user could have put in the way.
// Plain POSIX, no Qt.

#include <string>

// Moves `name` of `folder` (a descriptor), at the absolute path `path`, to the trash of its
// disk: the home trash under `dataFolder` ($XDG_DATA_HOME) where it is on that disk, else
// the disk's own: $topdir/.Trash/$uid where .Trash is a real folder with the sticky bit and
// $uid a real folder of the user's that nobody else may write, else $topdir/.Trash-$uid,
// made for the user where it is missing. "files" and "info" in it are checked the same way.
// The record is written before the move (no record, no move) and taken back when the move
// fails. Answers why the file stayed, or nothing when it went.
std::string MoveToTrash(int folder, const std::string& name, const std::string& path,
                        const std::string& dataFolder);
