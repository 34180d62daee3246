#pragma once

#include <memory>

class Batch;
class ConversionPool;
class ProcessLauncher;

// Runs a batch's files through the encoders as they come, `jobs` at once (veltrano-convert):
// with several, the files with the most expected work first, then those of unknown length,
// then the later files of a shared result; with one, in the batch's order. Each file is
// reported as it ends.
class BatchRun {
public:
    enum class End { AllConverted, SomeFailed, Interrupted };

    BatchRun(ProcessLauncher& launcher, Batch& batch, int jobs);

    // `stopSignals` (OpenStopSignals, or -1 for none) tells of the user's signals. A stop
    // interrupts the batch: the running encoders are stopped, their partial files removed,
    // nothing more starts. A pause suspends the encoders and this program until continued.
    // A finish starts no more files: those under way end as ever (resumed when paused),
    // and the batch ends as if the files not started were not in it.
    End run(int stopSignals);
    // Whether the batch was asked to finish the files under way and start no more.
    bool finishedEarly() const { return finishedEarly_; }

private:
    // Starts the next files while encoders are free, reporting those not to be encoded.
    void startWhileFree(ConversionPool& pool);
    // Suspends the running encoders and this program; resumes them once continued.
    void pause(ConversionPool& pool);

    ProcessLauncher& launcher_;
    Batch& batch_;
    int jobs_;
    bool finishedEarly_ = false;
};
