#pragma once

#include <QString>

#include <memory>
#include <vector>

class ConversionBatch;
class FileConversion;
class ProcessLauncher;
class QSocketNotifier;
class RunningProcess;

// The rows of a run in the encoders: the row the window waits for and the rows after it in
// list order, started ahead of their turn, up to `encoders` at once. A row's
// conversion is kept from its start until the run has reported it.
class RowConversions {
public:
    RowConversions(ConversionBatch& batch, ProcessLauncher& launcher, int encoders);
    ~RowConversions();
    RowConversions(const RowConversions&) = delete;
    RowConversions& operator=(const RowConversions&) = delete;

    // Plans row `row` to be converted; rows are added in list order.
    void add(int row, QString source, QString output);

    // Row `row`'s turn: its conversion, started now if it was not yet, and its encoder's
    // process (null when it did not start: the conversion's outcome says why). Rows before
    // it are done with.
    struct Turn {
        FileConversion& conversion;
        RunningProcess* process;
    };
    Turn take(int row);
    // Waits at most `milliseconds` for the encoder of the row whose turn it is to end, and
    // answers whether it did; encoders ahead of their turn that end meanwhile are followed
    // at once by the next rows.
    bool waitForTurn(int milliseconds);
    // The encoder of the row whose turn it is has ended: its slot takes the next row.
    void turnEnded();

    // Learns which encoders ahead of their turn have ended and starts the next rows while
    // fewer than `encoders` run. Called as a row's turn comes, while its encoder is waited
    // for, and whenever an encoder ends while the window shows a message.
    void keepBusy();

private:
    struct Row;
    void start(Row& row);
    int running() const;

    ConversionBatch& batch_;
    ProcessLauncher& launcher_;
    int encoders_;
    std::vector<std::unique_ptr<Row>> rows_;
    size_t firstKept_ = 0;  // rows before it are done with
    size_t nextToStart_ = 0;
    size_t turn_ = size_t(-1);  // the row being waited for, whose wait watches it
};
