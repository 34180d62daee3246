#include "Pieces.h"

#include "files/OpenFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {
// Unnamed files of the scratch folder, gone when closed.
class ScratchFiles {
public:
    ScratchFiles() = default;
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;
    ~ScratchFiles() { close(); }
    // -1 when it cannot be made.
    int make() {
        const int made = MakeUnnamedFileAt(RunnerFd::Scratch);
        if (made >= 0) files_.push_back(made);
        return made;
    }
    void close() {
        for (int& file : files_) CloseFile(file);
        files_.clear();
    }

private:
    std::vector<int> files_;
};

enum class StepEnd { Done, Failed, Stopped };

class Steps {
public:
    Steps(const RunnerCall& call, pid_t runner, int stopSignals, int scratch)
        : call_(call), runner_(runner), stopSignals_(stopSignals), scratch_(scratch) {}

    // A step's plan that runs the program (the encoder) with `command`.
    ChildPlan program(const std::vector<std::string>& command) const {
        ChildPlan plan;
        plan.command = command;
        if (call_.programFd) {
            plan.programFd = RunnerFd::Program;
            plan.descriptors.emplace_back(RunnerFd::Program, RunnerFd::Program);
        }
        return plan;
    }

    // Runs `plans` at once, to their ends. `watched`: a file besides the scratch whose
    // disk is looked at.
    StepEnd run(const std::vector<ChildPlan>& plans, int watched = -1) {
        std::vector<Child> children(plans.size());
        bool started = true;
        for (size_t at = 0; at < plans.size() && started; ++at)
            started = StartChild(plans[at], runner_, children[at]) == 0;
        Following following{stopSignals_, &call_, {scratch_}, -1};
        if (watched >= 0) following.watchedFiles.push_back(watched);
        if (call_.progress) following.progressFile = RunnerFd::Progress;
        std::erase_if(children, [](const Child& child) { return child.pid < 0; });
        // A step runs whole or not at all.
        if (!started)
            for (const Child& child : children) ::kill(child.pid, SIGKILL);
        const FollowEnd end = FollowChildren(children, following);
        // Nothing a step started goes on into the next.
        Sandbox::EndDescendants();
        if (!children.empty()) kept = std::move(children.back().kept);
        if (end.stopSignal) {
            stopSignal = end.stopSignal;
            return StepEnd::Stopped;
        }
        const bool allDone = started && end.filledDiskOf < 0 &&
                             std::all_of(children.begin(), children.end(),
                                         [](const Child& child) { return child.code == 0; });
        return allDone ? StepEnd::Done : StepEnd::Failed;
    }

    OutputKept kept;
    int stopSignal = 0;

private:
    const RunnerCall& call_;
    pid_t runner_;
    int stopSignals_, scratch_;
};

PiecesEnd ended(StepEnd end, Steps& steps, int written) {
    PiecesEnd result;
    result.end = end == StepEnd::Done      ? PiecesEnd::End::Converted
                 : end == StepEnd::Stopped ? PiecesEnd::End::Stopped
                                           : PiecesEnd::End::ConvertWhole;
    result.stopSignal = steps.stopSignal;
    result.kept = std::move(steps.kept);
    if (result.end == PiecesEnd::End::ConvertWhole) {
        // The whole file's conversion starts from an empty result.
        [[maybe_unused]] const int emptied = ::ftruncate(written, 0);
        std::fputs("veltrano-run: converting the file whole\n", stderr);
    }
    return result;
}
}  // namespace

PiecesEnd ConvertInPieces(const RunnerCall& call, pid_t runner, int written, int stopSignals) {
    ScratchFiles cut, made;  // the pieces as cut, and the files made from them
    const int sound = made.make();
    std::vector<int> pieces, encodedPieces;
    for (int piece = 0; piece < call.pieces; ++piece) {
        pieces.push_back(cut.make());
        encodedPieces.push_back(made.make());
    }
    const int encodedSound = call.soundCommand.empty() ? sound : made.make();
    const int joined = call.muxCommand.empty() ? written : made.make();
    Steps steps(call, runner, stopSignals, sound);
    const auto unmade = [](int file) { return file < 0; };
    if (sound < 0 || encodedSound < 0 || joined < 0 ||
        std::any_of(pieces.begin(), pieces.end(), unmade) ||
        std::any_of(encodedPieces.begin(), encodedPieces.end(), unmade))
        return ended(StepEnd::Failed, steps, written);

    // The cut: the source read, the sound and the pieces written.
    ChildPlan split;
    split.command = call.splitCommand;
    split.counted = false;
    split.descriptors = {{RunnerFd::Source, PieceFd::Input}, {sound, PieceFd::Sound}};
    split.reach.readable = {PieceFd::Input};
    // A piece copies part of the source: none can need more than twice all of it.
    struct stat source;
    constexpr long long Slack = 16LL << 20;
    split.mostBytes = ::fstat(RunnerFd::Source, &source) == 0 ? 2 * source.st_size + Slack : 0;
    split.reach.writable = {PieceFd::Sound};
    for (int piece = 0; piece < call.pieces; ++piece) {
        split.descriptors.emplace_back(pieces[size_t(piece)], PieceFd::FirstPiece + piece);
        split.reach.writable.push_back(PieceFd::FirstPiece + piece);
    }
    StepEnd end = steps.run({split});
    if (end != StepEnd::Done) return ended(end, steps, written);

    // The pieces encoded at once, and the sound made anew beside them where it is.
    std::vector<ChildPlan> encoders;
    auto encode = [&](const std::vector<std::string>& command, int from, int to, bool counted) {
        ChildPlan plan = steps.program(command);
        plan.descriptors.insert(plan.descriptors.end(),
                                {{from, PieceFd::Input}, {to, PieceFd::Output}});
        plan.reach.readable = {PieceFd::Input};
        plan.reach.writable = {PieceFd::Output};
        plan.mostBytes = call.mostBytes;
        plan.counted = counted;
        encoders.push_back(std::move(plan));
    };
    for (int piece = 0; piece < call.pieces; ++piece)
        encode(call.pieceCommand, pieces[size_t(piece)], encodedPieces[size_t(piece)], true);
    if (!call.soundCommand.empty())
        encode(call.soundCommand, RunnerFd::Source, encodedSound, false);
    end = steps.run(encoders);
    if (end != StepEnd::Done) return ended(end, steps, written);
    cut.close();  // their room is free for the join

    // The encoded pieces joined, into the result where no sound is to be added.
    ChildPlan join = steps.program(call.joinCommand);
    join.counted = false;
    const int joinedNumber = joined == written ? written : PieceFd::Output;
    join.descriptors.emplace_back(joined, joinedNumber);
    join.reach.writable = {joinedNumber};
    join.mostBytes = call.mostBytes;
    for (int piece = 0; piece < call.pieces; ++piece) {
        join.descriptors.emplace_back(encodedPieces[size_t(piece)], PieceFd::FirstPiece + piece);
        join.reach.readable.push_back(PieceFd::FirstPiece + piece);
    }
    end = steps.run({join}, written);
    if (end != StepEnd::Done || call.muxCommand.empty()) return ended(end, steps, written);

    // The sound added once to the joined pieces.
    ChildPlan mux = steps.program(call.muxCommand);
    mux.counted = false;
    mux.descriptors.insert(
        mux.descriptors.end(),
        {{joined, PieceFd::Input}, {encodedSound, PieceFd::Sound}, {written, written}});
    mux.reach.readable = {PieceFd::Input, PieceFd::Sound};
    mux.reach.writable = {written};
    mux.mostBytes = call.mostBytes;
    return ended(steps.run({mux}, written), steps, written);
}
