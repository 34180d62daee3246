#pragma once

// What makes a result an AVI file that is whole. Plain POSIX: the runner checks a result
// with it before it names it.

// True when the file behind `fd` is a complete AVI: its RIFF chunks add up to the file's
// length exactly and the first one holds the `movi` list and an index. Reads a few
// dozen bytes, not the file.
bool IsCompleteAvi(int fd);
