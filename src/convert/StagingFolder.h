#pragma once

#include <QString>

class Environment;
class FileSystem;

// The folder the encoder is copied into before a run: TEMP when it names a folder no
// other user can write into, else a private folder of this user under the system's
// temporary folder. Never "/": an executable staged where others can write could be
// swapped before it runs. Raises when no such folder can be had.
QString StagingFolder(const Environment& environment, const FileSystem& fileSystem);
