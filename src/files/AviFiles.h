#pragma once

// What makes a result an AVI file that is whole. Plain POSIX: the runner checks a result
// with it before it names it.

// True when the file behind `fd` is a complete AVI: its RIFF chunks add up to the file's
// length exactly and the first one holds the `movi` list and an index. Reads a few
// dozen bytes, not the file.
bool IsCompleteAvi(int fd);

// True when the AVI behind `fd` has a video stream with a picture: a size and at least one
// frame, as its headers say. An encoder that found no frame to convert writes a 0x0 one.
bool AviHasPicture(int fd);

// Makes the total frame counts of the AVI behind `fd` (its main header's, and its OpenDML
// header's where it has one) those of its first video stream: the encoder writes the count
// of the first RIFF list only into both once a result passes 1 GiB, and a player that
// trusts them shows a shorter film. The count is the stream's, from its OpenDML super
// index where it has one, else from its stream header. Writes at most those two fields, in
// the header; false when the file could not be read or written.
bool CorrectTotalFrames(int fd);
