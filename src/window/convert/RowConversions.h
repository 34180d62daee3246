#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ConversionBatch;
class FileConversion;
class ProcessLauncher;
class QSocketNotifier;
class RunningProcess;

// The rows of a run in the encoders: the row the window waits for and the rows after it,
// started ahead of their turn (the most expected work first), up to `encoders` at once and
// at most RowsAheadAtMost rows ahead. A row whose encoder ends ahead of its turn is settled at
// once: it keeps only its outcome, no descriptor, until the run reports it. A row the system had no
// descriptor or process for is started again once another encoder has ended; it fails for that only
// when none runs.
class RowConversions {
public:
    static constexpr size_t RowsAheadAtMost = 512;

    RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders);
    ~RowConversions();
    RowConversions(const RowConversions&) = delete;
    RowConversions& operator=(const RowConversions&) = delete;

    // Plans row `row` to be converted; rows are added in list order. `work` (ExpectedWork's,
    // negative when unknown) orders the rows started ahead. A row that only its turn may
    // start (`atItsTurn`) is never started ahead; one not taken is passed over.
    void add(int row, QString source, QString output, double work, bool atItsTurn = false);

    // Row `row`'s turn: its conversion, started now if it was not yet, and its encoder's
    // process (null when it never started: the conversion's outcome says why). Rows before it are
    // done with. While the system has nothing to spare for it, this waits for another encoder to
    // end, letting the window handle events.
    struct Turn {
        FileConversion& conversion;
        RunningProcess* process;
    };
    // None when the batch was stopped before the row started.
    std::optional<Turn> take(int row);
    // Waits at most `milliseconds` for the encoder of the row whose turn it is to end, and
    // answers whether it did; encoders ahead of their turn that end meanwhile are followed
    // at once by the next rows.
    bool waitForTurn(int milliseconds);
    // The encoder of the row whose turn it is has ended: its outcome is settled and its
    // slot takes the next row. False when the system had no process or descriptor for it
    // while others ran: take() the row again.
    bool turnEnded();

    // Learns which encoders ahead of their turn have ended, settles them and starts the next
    // rows while fewer than `encoders` run. Called as a row's turn comes, while its encoder
    // is waited for, and whenever an encoder ends while the window shows a message.
    void keepBusy();

    // Stops every running encoder (each runner removes its partial file) and starts no more
    // rows; the row whose turn it is ends through the window's wait as ever.
    void stop();
    bool stopped() const { return stopped_; }
    // Once stopped: waits for the stopped encoders to end, letting the window handle events.
    void waitForTheStopped();

    // Each row whose encoder runs, with how far into its source the encoder has come.
    void forEachRunning(const std::function<void(int row, double encodedSeconds)>& visit) const;

    // The rows from the one whose turn it is on that have started and not been reported,
    // in list order: each with its conversion once settled (null while its encoder runs).
    void forEachUnreported(const std::function<void(const QString& source,
                                                    const FileConversion* settled)>& visit) const;

private:
    struct Row;
    // Starts `row`; false when the system had nothing to spare for it while other encoders
    // run, and the row waits to be started again.
    bool start(Row& row);
    // Its encoder has ended: the conversion takes its outcome and lets go of its descriptors.
    void settle(Row& row);
    // Waits a short while for any running encoder to end, handling the window's events.
    void waitForAnEnd();
    static bool isRunning(const Row& row);
    size_t rowsEnd() const;  // past the last row that may have started

    ConversionBatch& batch_;
    ProcessLauncher& launcher_;
    int encoders_;
    std::vector<std::unique_ptr<Row>> rows_;
    size_t turn_ = 0;            // the row whose turn it is; rows before it are done with
    int takenRow_ = 0;           // the row whose turn was last taken
    bool watchingTurn_ = false;  // the window waits for the turn's encoder to end
    int running_ = 0;
    bool stopped_ = false;
};
