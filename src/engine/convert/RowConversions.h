#pragma once

#include "ConversionPool.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ConversionBatch;
class FileConversion;
class ProcessLauncher;
class RunningProcess;

// A batch's files in list order, as the window runs them (a Batch's files by their rows,
// from 1): the row whose turn it is and the rows after it, started ahead of their turn (the
// most expected work first), up to `encoders` at once and at most RowsAheadAtMost rows
// ahead. A row whose encoder ends ahead of its turn is settled at once: it keeps only its
// outcome, no descriptor, until its turn reports it. While it waits, the event loop runs.
class RowConversions {
public:
    static constexpr size_t RowsAheadAtMost = 512;

    RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders);
    ~RowConversions();
    RowConversions(const RowConversions&) = delete;
    RowConversions& operator=(const RowConversions&) = delete;

    // How a row is encoded: into `output`; `work` (ExpectedWork's, negative when unknown)
    // orders the rows started ahead. A row that only its turn may start (`atItsTurn`) is
    // never started ahead; one not taken is passed over.
    struct Plan {
        QString output;
        double work = -1;
        bool atItsTurn = false;
    };
    // Adds the run's next row, showing `source`: encoded as `plan` says, or, without one, not
    // by the encoders. Rows are added in list order, from row 1.
    void add(QString source, std::optional<Plan> plan);
    // Whether row `row` has started: a later row's turn has come, or its encoder started.
    bool hasStarted(int row) const;
    // Row `row`, not started, is encoded as `plan` says from now on (or not by the encoders).
    void replan(int row, std::optional<Plan> plan);
    // Called before rows start ahead of their turn: the last moment to plan them anew.
    void setBeforeStarting(std::function<void()> beforeStarting) {
        beforeStarting_ = std::move(beforeStarting);
    }

    // Row `row`'s turn: its conversion, started now if it was not yet, and its encoder's
    // process (null when it never started: the conversion's outcome says why). Rows before
    // it are done with. While the system has nothing to spare for it, this waits for
    // another encoder to end, letting the window handle events.
    struct Turn {
        FileConversion& conversion;
        RunningProcess* process;
    };
    // None when the batch was stopped, or asked to finish, before the row started.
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
    bool stopped() const { return pool_.stopped(); }
    // Stops row `row`'s encoder alone, if it runs (its runner removes its partial file):
    // the row is "skipped", and the others go on.
    void skip(int row) { pool_.skip(row); }
    // Starts no more rows: those under way go on to their ends (resumed when paused), and the
    // rows not started stay unconverted.
    void finishCurrent() { pool_.finishCurrent(); }
    bool finishing() const { return pool_.finishing(); }
    // Suspends the running encoders and starts no row, at its turn or ahead, until resumed.
    void pause() { pool_.pause(); }
    void resume() { pool_.resume(); }
    bool paused() const { return pool_.paused(); }
    // Once stopped: waits for the stopped encoders to end, letting the window handle events.
    void waitForTheStopped();

    // Each row whose encoder runs, with how far into its source the encoder has come.
    void forEachRunning(const std::function<void(int row, double encodedSeconds)>& visit) const;

    // The rows from the one whose turn it is on that have started and not been reported,
    // in list order: each with its number, its source and its conversion once settled (null
    // while its encoder runs).
    void forEachUnreported(const std::function<void(int row, const QString& source,
                                                    const FileConversion* settled)>& visit) const;

private:
    struct Row;
    // Hands the pool the rows that have come within reach of the turn; one row, if encoded.
    void admitRowsAhead();
    void admit(const Row& row);
    // Starts `row`; false when the system had nothing to spare for it while other encoders
    // run, and the row waits to be started again.
    bool start(Row& row);
    // No notice tells of the end of its encoder any more: it has ended, or the window's wait
    // asks for it itself.
    void silence(Row& row);
    // Waits a short while for any running encoder to end, handling the window's events.
    void waitForAnEnd();

    Row& numbered(int row) const { return *rows_.at(size_t(row - 1)); }

    const ConversionBatch& batch_;
    ConversionPool pool_;
    std::vector<std::unique_ptr<Row>> rows_;  // row N at N - 1; null once done with
    size_t turn_ = 0;            // the row whose turn it is; rows before it are done with
    size_t admitted_ = 0;        // the rows before this one are in the pool, when encoded
    bool watchingTurn_ = false;  // the window waits for the turn's encoder to end
    std::function<void()> beforeStarting_;
};
