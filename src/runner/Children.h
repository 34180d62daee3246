#pragma once

// The runner's confined children: how each is started with the files it may reach, and how
// the runner follows them until they end, a stop comes or a disk nearly fills.
#include "EncoderPosition.h"
#include "protocol/RunnerCodec.h"
#include "sandbox/Sandbox.h"

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// What the child said, for the report of a failure: its first lines, where it says what
// it could not open, and its last ones, where it says why it stopped.
class OutputKept {
public:
    void append(const char* bytes, size_t size);
    void writeTo(int fd) const;

private:
    static constexpr size_t HeadSize = 4096, TailSize = 8192;
    std::string head_, tail_;
    bool cut_ = false;
};

// One program to run confined.
struct ChildPlan {
    std::vector<std::string> command;
    int programFd = -1;  // the program, open; -1: the one command.front() names
    // The runner's descriptors the child gets, each under the number it sees it by; it
    // holds no other.
    std::vector<std::pair<int, int>> descriptors;
    Sandbox::Reach reach;     // by the child's numbers; the program is added to it
    long long mostBytes = 0;  // the most it may write into a file (0: no bound)
    bool counted = true;      // whether its position counts towards the progress
};

struct Child {
    pid_t pid = -1;
    int output = -1;  // what it writes to its standard output and error
    int pidfd = -1;
    bool ended = false;
    int code = 0;  // once ended: its exit code, as ExitCodeOf gives it (ProgramLost: unknown)
    bool counted = true;
    OutputKept kept;
    EncoderPosition position;
};

// Starts `plan` as a child of this runner (`runner`), which it never outlives; 0, or the
// system's error number.
int StartChild(const ChildPlan& plan, pid_t runner, Child& child);

// Default handling and only `blocked` blocked, whatever we inherited from whoever started us.
void ResetSignals(const sigset_t& blocked);

// Reads what the caller asked for from the stop signals (signalfd): a stop signal, or the end
// of the caller the runner ends with (as SIGTERM). 0 when none came.
int TakeStopSignal(int stopSignals, const RunnerCall& call);
// Whether the program that started us has ended: we are then some other process's child.
bool CallerGone(const RunnerCall& call);
// Told that the caller has ended: nothing of ours stays suspended with no one left to
// resume it. Answers whether we are to end with it.
bool AfterCallerEnded(const RunnerCall& call);

// How the children are followed: the stop signals, the files whose disks are looked at
// every moment while they run (-1: none), and where their position is kept (-1: nowhere).
struct Following {
    int stopSignals = -1;
    const RunnerCall* call = nullptr;
    std::vector<int> watchedFiles;
    int progressFile = -1;
};
struct FollowEnd {
    int stopSignal = 0;     // they were ended for it
    int filledDiskOf = -1;  // they were ended as the disk of that watched file filled
};
// Follows the children until all have ended (reaped, each one's status in), their output
// kept; a stop or a nearly full disk kills them all.
FollowEnd FollowChildren(std::vector<Child>& children, const Following& following);

// Whether the disk of `file` has less room left than it keeps for the rest of the system.
bool DiskNearlyFull(int file);
// A child's exit code as the runner passes it on: 128 + signal, and a program's own code
// among the runner's own (FirstReservedCode and on) as ProgramUsedReservedCode.
int ExitCodeOf(int status);
