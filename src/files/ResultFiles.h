#pragma once

// How a result file is made safely in a folder that others may write to, on any disk or
// share. Plain POSIX, no Qt: the runner (veltrano-run) settles results with it after the
// window may be gone.
//
// Nothing is named until it is complete. The encoder writes into an unnamed file made in
// the output folder (O_TMPFILE); only a complete, flushed file gets a name, a fresh one
// made by linking, which is then renamed over the result's name. Where the file system has
// no unnamed files (NFS, CIFS, FUSE, FAT), a hidden file with a random name stands in; it
// is reached by descriptor only and removed on every failure path.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

// True when `path` (not followed when it is a link) is a regular file of this user's
// holding a complete AVI: a result that counts as done. Never blocks on a FIFO or device.
bool IsOwnCompleteAvi(const char* path);

// How the file a result is written into was made.
enum class ResultFileRoute {
    Direct,    // the program writes it (as /proc/self/fd/N)
    CopiedIn,  // the program could not open it again: it writes a private file, copied in
};

// Makes the file a result is written into, in `outputFolder`, open for reading and
// writing and private to this user until it is placed; it takes the folder's group where
// the folder is setgid. Sets `hiddenName` to the name of the stand-in file, or empties it
// when the file is unnamed. Returns -1 with errno set when no file can be made.
//
// On a share that shows every file as one other user's (bindfs --force-user, CIFS uid=),
// the program could not open the stand-in again by its /proc path: `route` is then
// CopiedIn, and the result is copied into the stand-in through this descriptor. Where such
// a share holds a sticky folder, no file made there could be named or removed again: -1
// with errno EPERM, and the stand-in, emptied, is all that stays.
int MakeResultFile(int outputFolder, std::string& hiddenName, ResultFileRoute& route);

// Copies all of `from` into `to` (from their starts), replacing what `to` held.
bool CopyFileContents(int from, int to);

// Removes the stand-in file `hiddenName`, provided that name still holds the file behind
// `file` (someone who may write the folder could have put another there).
void RemoveHiddenFile(int outputFolder, const std::string& hiddenName, int file);

// The mode of a result made from `source` whose group is `resultGroup`: what a new file
// gets here (umask), and never readable or writable by more people than its source is.
mode_t ResultMode(const struct stat& source, gid_t resultGroup);

// True when an earlier file at `name` must be kept: a regular file this user may not
// write, which the encoder itself would have failed to replace.
bool IsProtectedResult(int outputFolder, const char* name);

// True when the disk that holds `fd` has (nearly) no room or no file entries left.
bool IsDiskFull(int fd);
// The bytes this user may still write on the disk that holds `fd`; none when not known.
std::optional<unsigned long long> RoomOnDiskOf(int fd);

// The results a batch has placed, by the files they are, in a file that its runners share
// and take turns at (flock, each through a description of its own): on a disk that does not tell
// letter case apart, "Clip.avi" leads to the "clip.avi" placed before it, which no later result may
// replace.
class PlacedResultList {
public:
    // An empty list in memory, for a batch's runners to inherit; -1 when none can be made.
    static int Make();
};

enum class SettleResult {
    Kept,
    Incomplete,
    WithoutPicture,  // a complete AVI without a frame of picture
    DiskFull,
    Protected,
    CannotPlace,
    ResultOfAnother,
};

// Checks the written `file`, flushes it to disk, gives it `mode` and the name `finalName`
// in the output folder (replacing what is there, never following a link). With a
// `placedList` (PlacedResultList), a name that leads to a result listed there is left to
// it, and the file placed joins the list. With `dates` (access and modification time), the
// file takes them before it takes its name. With `numbered`, nothing is replaced: the file
// takes the first of `finalName`, "STEM (2).EXT", "STEM (3).EXT", ... that is free, as one
// link that fails where the name is taken (so two runners, or two machines on one share,
// never take one), and `numbered` is set to it. Leaves nothing
// named when it fails; a stand-in file is still to be removed then (RemoveHiddenFile). The folder
// itself is flushed once per batch (PlacedResults): until then a crash can at worst undo the
// rename, which leaves the earlier file, whole.
SettleResult SettleResultFile(int file, int outputFolder, const std::string& hiddenName,
                              const char* finalName, mode_t mode, int placedList = -1,
                              const struct timespec* dates = nullptr,
                              std::string* numbered = nullptr);

// What the runner does when its program exited with 0: settles the result written from
// the open `source` and answers the exit code that says how (0 when it was placed, else
// one of the Result* codes of RunnerCodec.h). Nothing is left named when it fails. With
// `dates` (access and modification time), the result takes them; with `numbered`, it
// replaces nothing, as SettleResultFile says.
int PlaceResult(int file, int outputFolder, const std::string& hiddenName, const char* finalName,
                int source, int placedList = -1, const struct timespec* dates = nullptr,
                std::string* numbered = nullptr);
