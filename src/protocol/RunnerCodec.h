#pragma once

#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How the program and its runner, veltrano-run, talk; both ends speak through this file and
// no other:
//
//   veltrano-run --protocol VERSION [--program-fd]
//                [--result FINAL [--hidden NAME [--copy-in]] [--placed]
//                 [--dates ACCESSED MODIFIED] [--most-bytes BYTES] [--numbered]]
//                [--progress]
//                [--caller PID [--ends-with-caller]]
//                [--pieces K --split-command N WORD... --piece-command N WORD...
//                 [--sound-command N WORD...] --join-command N WORD...
//                 [--mux-command N WORD...]] -- PROGRAM [ARGUMENT...]
//
// "--protocol VERSION" comes first in every version: a runner of another version, or one
// that cannot take its arguments, runs nothing and exits with CallRefused.
//
// The runner starts PROGRAM (with --program-fd: the checked file open as descriptor
// Program, so what runs is what was checked), passes on what its output said on its own
// standard error, and exits with the program's exit code. With --result, the program
// writes the file open as descriptor ResultFile (/proc/self/fd/4), made in the output
// folder (descriptor OutputFolder) unnamed, or under the hidden stand-in name NAME; the
// runner gives it the name FINAL when it is a complete result and removes the stand-in in
// any other case. With --copy-in (a share where the program could not open the file made
// for it again), the program writes a private file instead, open as descriptor
// PrivateResult (/proc/self/fd/7), and the runner copies a complete result from there into
// the stand-in before it settles it. The program reaches nothing in the output folder then,
// and no name there is ever handed to it. With --placed, descriptor PlacedResults is the
// list of the results the batch has placed so far (PlacedResultList), which the runners of
// a batch share: a FINAL that now leads to one of them is not placed over it. With
// --dates (each time "SECONDS.NANOSECONDS"), the result takes those access and
// modification times before it takes its name. With --most-bytes, the program may write
// no more than BYTES into the result (it is ended at that size, and the runner exits with
// ResultTooLarge). With --numbered (and --progress), nothing is replaced: the result takes
// the first free name of FINAL, "STEM (2).avi", "STEM (3).avi", ..., and the runner writes
// the name it took into the Progress file after its first ProgressBytes bytes, as
// PlacedNameBytes bytes of its length and then the name. Whatever the program started is
// ended with it, before the result is
// judged, and the program is ended when the result's disk nearly fills up (ResultFillsDisk,
// or PrivateResultFillsDisk for the private file). With --progress, descriptor Progress is a
// file of the caller's where the runner keeps how far the program has come: the latest
// position its status lines report ("Pos: 12.3s"), in seconds, as the first
// ProgressBytes bytes (a double), rewritten in place. With --caller, PID is the program that
// started the runner: when it ends, however (SIGKILL too), the runner and its program are
// continued if they were suspended, and with --ends-with-caller the runner then stops its
// program and cleans up as when told to stop.
//
// With --pieces, the runner first tries to convert the file on K cores, in steps whose
// commands (N words each, the program first) it is given, with the descriptors PieceFd names
// as each step's files; each step is confined as the program is, and reaches only those.
// The split (the probe, run by its path) reads the source and writes the sound alone and
// the K pieces of the video into unnamed files the runner makes in the scratch folder
// (descriptor Scratch); the program then encodes each piece (Input, to Output) at once, and
// with --sound-command the sound from the source (Input, to Output) beside them; the join
// puts the encoded pieces (from FirstPiece on) together into Output; the mux adds the
// sound (Sound) to the joined video (Input), writing the result as PROGRAM would. Without
// --mux-command (a source without sound), the join writes the result. Whenever a step fails
// or cannot be run, or the scratch disk nearly fills up, the pieces go and PROGRAM
// converts the file whole, as without --pieces. The progress counts the pieces' positions
// together.
namespace RunnerProtocol {
// 1 was the protocol before calls said their version.
inline constexpr int Version = 2;
}  // namespace RunnerProtocol

namespace RunnerFd {
inline constexpr int Program = 3;
inline constexpr int ResultFile = 4;  // for the program: /proc/self/fd/4
inline constexpr int OutputFolder = 5;
inline constexpr int Source = 6;         // for the program: /proc/self/fd/6
inline constexpr int PrivateResult = 7;  // with --copy-in, for the program: /proc/self/fd/7
inline constexpr int PlacedResults = 8;
inline constexpr int Progress = 9;
inline constexpr int Scratch = 10;  // with --pieces: the folder of the steps' files
inline constexpr int Last = Scratch;
}  // namespace RunnerFd

// Each step's files when a file is converted in pieces, as the step sees them.
namespace PieceFd {
inline constexpr int Output = RunnerFd::ResultFile;  // /proc/self/fd/4
inline constexpr int Input = RunnerFd::Source;       // /proc/self/fd/6
inline constexpr int Sound = 10;
inline constexpr int FirstPiece = 11;  // up to FirstPiece + MostPieces - 1
inline constexpr int MostPieces = 32;
}  // namespace PieceFd

inline constexpr int ProgressBytes = 8;
inline constexpr int PlacedNameBytes = 4;  // the length of a --numbered result's name

// Exit codes besides the program's own (128 + signal for a program that was killed or
// stopped by a signal to the runner). A program's own code from FirstReservedCode to 127
// becomes ProgramUsedReservedCode, so these always mean what they say; each keeps its
// meaning in every version of this protocol.
inline constexpr int FirstReservedCode = 113;
// The runner refused its call, running nothing: of another version of this protocol (the
// package was upgraded while a batch ran), or arguments it cannot take.
inline constexpr int CallRefused = 113;
// Stopped as the result's disk nearly filled up: the output folder's, or the private file's.
inline constexpr int ResultFillsDisk = 114;
inline constexpr int PrivateResultFillsDisk = 115;
// It wrote as much into its result as --most-bytes allows: more than the source can need.
inline constexpr int ResultTooLarge = 116;
// Exit 0 and a complete AVI, but without a frame of picture (the encoder found none): not
// placed.
inline constexpr int ResultWithoutPicture = 117;
// With --copy-in: exit 0, but the disk of the private file filled up.
inline constexpr int PrivateResultOnFullDisk = 118;
inline constexpr int ResultOfAnother = 119;  // its name leads to another result of the batch
inline constexpr int ProgramUsedReservedCode = 120;
inline constexpr int ProgramLost = 121;       // its end could not be waited for
inline constexpr int ResultOnFullDisk = 122;  // exit 0, but the disk filled up
inline constexpr int ResultProtected = 123;   // an earlier result this user may not write
inline constexpr int ResultNotPlaced = 124;   // complete, but could not take its final name
inline constexpr int ResultIncomplete = 125;  // exit 0, but no complete result file
// The system had no process or descriptor to spare for the program: nothing was done, and
// a later try may well succeed.
inline constexpr int ProgramNotStartedForNow = 126;
inline constexpr int CannotStartProgram = 127;
// A runner told to stop (SIGTERM) ends its program and exits with this.
inline constexpr int StoppedAsAsked = 128 + SIGTERM;

// One call of the runner, as its arguments say it.
struct RunnerCall {
    bool programFd = false;
    std::optional<std::string> finalName;  // --result
    std::string hiddenName;                // --hidden
    bool copyIn = false;                   // --copy-in
    bool placedList = false;               // --placed
    // --dates: the access and modification times the result takes ("SECONDS.NANOSECONDS").
    std::optional<std::pair<timespec, timespec>> dates;
    long long mostBytes = 0;  // --most-bytes (0: no bound)
    bool numbered = false;    // --numbered
    bool progress = false;    // --progress
    long caller = 0;          // --caller (0: none)
    bool endsWithCaller = false;
    std::vector<std::string> command;  // PROGRAM ARGUMENT...
    // --pieces and the commands of its steps (empty when not given).
    int pieces = 0;
    std::vector<std::string> splitCommand, pieceCommand, soundCommand, joinCommand, muxCommand;
};

// A file's time as the runner takes it ("SECONDS.NANOSECONDS"); none when it is not one.
std::optional<timespec> ReadFileTime(const std::string& text);

// The runner's arguments for `call`, after the runner's own name.
std::vector<std::string> RunnerArguments(const RunnerCall& call);
// The call `arguments` (the runner's own name first) make; none when they are of another
// version or make no call (the runner then exits with CallRefused).
std::optional<RunnerCall> ReadRunnerArguments(int count, const char* const* arguments);
