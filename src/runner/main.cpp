// veltrano-run: runs one program (the encoder) for Veltrano and settles the file it writes.
// The protocol is in RunnerCodec.h. The window and the command line start
// the encoder through it, so a result is settled, and a failed one cleaned away, even when
// the program that started it has ended meanwhile.
#include "Children.h"
#include "Pieces.h"
#include "files/AviFiles.h"
#include "files/ResultFiles.h"
#include "protocol/RunnerCodec.h"
#include "sandbox/Sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The program parses the source: it reads that, writes its result, runs itself, and reaches
// nothing else of the user's.
ChildPlan WholeFile(const RunnerCall& arguments, int written) {
    ChildPlan plan;
    plan.command = arguments.command;
    auto give = [&](int fd) {
        if (::fcntl(fd, F_GETFD) >= 0) plan.descriptors.emplace_back(fd, fd);
    };
    if (arguments.programFd) {
        plan.programFd = RunnerFd::Program;
        give(RunnerFd::Program);
    }
    give(RunnerFd::Source);
    plan.reach.readable.push_back(RunnerFd::Source);
    if (written >= 0) {
        give(written);
        plan.reach.writable.push_back(written);
    }
    plan.mostBytes = arguments.mostBytes;
    return plan;
}

// Nothing started: the stand-in goes, and the exit code tells whether the system was only
// short of processes or descriptors for now.
int startFailure(const RunnerCall& arguments, int error) {
    if (arguments.finalName)
        RemoveHiddenFile(RunnerFd::OutputFolder, arguments.hiddenName, RunnerFd::ResultFile);
    const bool forNow = error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
    return forNow ? ProgramNotStartedForNow : CannotStartProgram;
}

// The name a --numbered result took, for the caller.
void TellPlacedName(const std::string& name) {
    const uint32_t length = uint32_t(name.size());
    std::string record(reinterpret_cast<const char*>(&length), PlacedNameBytes);
    record += name;
    [[maybe_unused]] const ssize_t put =
        ::pwrite(RunnerFd::Progress, record.data(), record.size(), ProgressBytes);
}

off_t SizeOf(int file) {
    struct stat status;
    return ::fstat(file, &status) == 0 ? status.st_size : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Asked to stop (Ctrl-C in the command line, a closing session), the program goes
    // first, then the runner cleans up as after any failure: the signals are read, never
    // handled in between.
    sigset_t stops;
    sigemptyset(&stops);
    // SIGCONT as well: it continues us all the same, and tells of our caller's end.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCONT}) sigaddset(&stops, signal);
    ResetSignals(stops);
    ::signal(SIGPIPE, SIG_IGN);  // whoever reads our standard error may be gone
    const int stopSignals = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);

    const std::optional<RunnerCall> call = ReadRunnerArguments(argc, argv);
    if (!call) {
        std::fprintf(stderr,
                     "veltrano-run: a call of another version of the runner's protocol (this is "
                     "version %d), or arguments it cannot take\n",
                     RunnerProtocol::Version);
        return CallRefused;
    }
    const RunnerCall& arguments = *call;
    // The program never reaches the output folder; it writes the result file only where it
    // can open that file again itself.
    if (arguments.finalName) ::fcntl(RunnerFd::OutputFolder, F_SETFD, FD_CLOEXEC);
    if (arguments.copyIn) ::fcntl(RunnerFd::ResultFile, F_SETFD, FD_CLOEXEC);
    if (arguments.placedList) ::fcntl(RunnerFd::PlacedResults, F_SETFD, FD_CLOEXEC);
    if (arguments.progress) ::fcntl(RunnerFd::Progress, F_SETFD, FD_CLOEXEC);
    if (arguments.pieces > 0) ::fcntl(RunnerFd::Scratch, F_SETFD, FD_CLOEXEC);

    // Whatever ends our caller, even SIGKILL while it had us suspended, continues us.
    if (arguments.caller > 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGCONT);
        if (CallerGone(arguments) && AfterCallerEnded(arguments)) {
            if (arguments.finalName)
                RemoveHiddenFile(RunnerFd::OutputFolder, arguments.hiddenName,
                                 RunnerFd::ResultFile);
            return StoppedAsAsked;
        }
    }

    if (stopSignals < 0) return startFailure(arguments, errno);
    const pid_t runner = ::getpid();
    Sandbox::AdoptDescendants();
    const int written = !arguments.finalName ? -1
                        : arguments.copyIn   ? RunnerFd::PrivateResult
                                             : RunnerFd::ResultFile;
    int code = 0, stopSignal = 0;
    bool diskFilled = false;
    OutputKept kept;
    PiecesEnd pieces;
    if (arguments.pieces > 0) pieces = ConvertInPieces(arguments, runner, written, stopSignals);
    if (pieces.end == PiecesEnd::End::Stopped) stopSignal = pieces.stopSignal;
    if (pieces.end != PiecesEnd::End::ConvertWhole) kept = std::move(pieces.kept);
    if (arguments.pieces == 0 || pieces.end == PiecesEnd::End::ConvertWhole) {
        std::vector<Child> program(1);
        if (const int error = StartChild(WholeFile(arguments, written), runner, program.front()))
            return startFailure(arguments, error);
        Following following{stopSignals, &arguments, {}, -1};
        if (written >= 0) following.watchedFiles.push_back(written);
        if (arguments.progress) following.progressFile = RunnerFd::Progress;
        const FollowEnd end = FollowChildren(program, following);
        // Nothing the program started goes on: from here on, no one but us holds its result.
        Sandbox::EndDescendants();
        stopSignal = end.stopSignal;
        diskFilled = end.filledDiskOf >= 0;
        code = program.front().code;
        kept = std::move(program.front().kept);
    }

    // A stop that came in while the program ended still wins: nothing is placed.
    if (stopSignal || (stopSignal = TakeStopSignal(stopSignals, arguments)))
        code = 128 + stopSignal;
    else if (diskFilled)
        code = arguments.copyIn ? PrivateResultFillsDisk : ResultFillsDisk;
    else if (arguments.mostBytes > 0 && SizeOf(written) >= arguments.mostBytes)
        code = ResultTooLarge;
    // Past 1 GiB the encoder states the length of the first part only: a result says its
    // whole length before it is judged and placed.
    if (code == 0 && written >= 0) CorrectTotalFrames(written);
    if (arguments.finalName) {
        const int file = RunnerFd::ResultFile;
        // Only a complete result is copied in; the stand-in is then settled as any other.
        if (code == 0 && arguments.copyIn)
            code = !IsCompleteAvi(RunnerFd::PrivateResult)
                       ? (IsDiskFull(RunnerFd::PrivateResult) ? PrivateResultOnFullDisk
                                                              : ResultIncomplete)
                   : !CopyFileContents(RunnerFd::PrivateResult, file)
                       ? (IsDiskFull(file) ? ResultOnFullDisk : ResultNotPlaced)
                       : 0;
        const timespec dates[2] = {arguments.dates ? arguments.dates->first : timespec{},
                                   arguments.dates ? arguments.dates->second : timespec{}};
        if (code == 0) {
            std::string numbered;
            code = PlaceResult(
                file, RunnerFd::OutputFolder, arguments.hiddenName, arguments.finalName->c_str(),
                RunnerFd::Source, arguments.placedList ? RunnerFd::PlacedResults : -1,
                arguments.dates ? dates : nullptr, arguments.numbered ? &numbered : nullptr);
            if (code == 0 && arguments.numbered) TellPlacedName(numbered);
        } else {
            RemoveHiddenFile(RunnerFd::OutputFolder, arguments.hiddenName, file);
        }
    }
    kept.writeTo(STDERR_FILENO);
    return code;
}
