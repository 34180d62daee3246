#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

class ConversionBatch;
class FileConversion;
class ProcessLauncher;
class RunningProcess;

// The encoders of a batch: files start up to `encoders` at once, the one with the most
// expected work first (with one encoder, in the order they were queued), and each end is
// settled as it is learnt. A file the system had no descriptor or process for while others
// ran is queued again ahead of the rest, to start once another has ended; it fails for
// that only when none runs. The window's run and veltrano-convert both convert through it:
// the window reports the ends row by row in list order, the command line as they come.
// When fewer files wait than encoders are idle, a long file started then takes the idle
// ones: it is converted in pieces, one encoder each (unless the batch says not to).
class ConversionPool {
public:
    using FileId = qsizetype;  // the caller's name for a file: its row, its place in a list
    enum class Start { Running, Ended, Later };

    ConversionPool(ConversionBatch& batch, ProcessLauncher& launcher, int encoders);
    ~ConversionPool();
    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    int encoders() const { return encoders_; }
    int running() const { return int(running_.size()); }
    // How many encoders the running files take: a file converted in pieces takes one for
    // each.
    int busyEncoders() const;
    // No file starts while the pool is stopped, paused or finishing.
    bool hasRoom() const {
        return busyEncoders() < encoders_ && !stopped_ && !paused_ && !finishing_;
    }

    // Makes file `id` known, to be converted from `source` to `output`. `work` is its
    // expected work (ExpectedWork's; negative when unknown, lower still for a file that is
    // to go after those). A queued file is started by takeNext's caller; one not queued only
    // by start().
    void add(FileId id, QString source, QString output, double work, bool queued = true);
    // Takes the next queued file that `eligible` (when given) lets go, off the queue; the
    // caller starts it, or forgets it when it need not be converted after all.
    std::optional<FileId> takeNext(const std::function<bool(FileId)>& eligible = {});
    // Starts file `id` (taken, or not queued), even when all encoders are busy. Later: the
    // system had nothing to spare while others run; it is queued again, first.
    Start start(FileId id);
    // Prepares the next queued file that `eligible` lets go while the encoders run (its
    // source read by the probe, its result file made), so that it starts the moment one of
    // them ends; it stays queued. One file at a time is prepared ahead.
    void prepareNext(const std::function<bool(FileId)>& eligible = {});

    bool isRunning(FileId id) const;
    // Whether file `id` has a conversion: it runs, or its outcome is in (until forget()).
    bool hasConversion(FileId id) const;
    // A file's encoder, running or ended (null when it never started), and its conversion
    // while it has one.
    RunningProcess* process(FileId id) const;
    FileConversion& conversion(FileId id) const;

    // Waits at most `milliseconds` for a running encoder to end, or for `alsoWaitedFor`
    // (when not -1) to turn readable; answers whether that one did. Encoders without an end
    // descriptor are asked in short steps.
    bool waitForAnEnd(int milliseconds, int alsoWaitedFor = -1) const;
    // Settles every encoder that has ended but `watched`'s (whose end its caller asks
    // for itself): `settled` hears of each with its outcome in (true), or as queued again
    // for want of room (false).
    void settleEnded(const std::function<void(FileId, bool outcomeIn)>& settled,
                     std::optional<FileId> watched = std::nullopt);
    // Settles file `id`, whose encoder has ended; false when it is queued again.
    bool settle(FileId id);
    // The pool is done with file `id`: its conversion and outcome go.
    void forget(FileId id);

    // Stops every running encoder (each runner removes its partial file), paused ones too;
    // no more start.
    void stop();
    bool stopped() const { return stopped_; }
    // Starts no more files: those running go on to their ends (resumed when paused), and the
    // files waiting stay unconverted.
    void finishCurrent();
    bool finishing() const { return finishing_; }
    // Stops file `id`'s encoder alone (its runner removes its partial file): its outcome is
    // "skipped", and the others go on.
    void skip(FileId id);
    // Suspends the running encoders, with all they started, and resumes them; no file is
    // started meanwhile.
    void pause();
    void resume();
    bool paused() const { return paused_; }

    // Each running file, with how far into its source the encoder has come, in seconds.
    void forEachRunning(const std::function<void(FileId, double encodedSeconds)>& visit) const;

private:
    // Those refused for want of room first (false before true), then the most expected
    // work (none with one encoder), then the order they came in.
    using QueueKey = std::tuple<bool, double, FileId>;
    struct File;
    File& file(FileId id) const;
    void enqueue(FileId id, bool refusedBefore);
    void dequeue(File& waiting);

    ConversionBatch& batch_;
    ProcessLauncher& launcher_;
    int encoders_;
    std::unordered_map<FileId, std::unique_ptr<File>> files_;
    std::set<QueueKey> queue_;  // the files waiting to start
    std::vector<FileId> running_;
    bool stopped_ = false;
    bool paused_ = false;
    bool finishing_ = false;
};
