#pragma once

// What a signal sent to a batch asks for.
enum class SignalRequest {
    None,
    Stop,    // Ctrl-C, SIGTERM, SIGHUP: stop the encoders, clean up, end
    Pause,   // Ctrl-Z (SIGTSTP): suspend the encoders with this program
    Finish,  // SIGUSR1: start no more files, let those under way finish
};

// Signal settings inherited from whoever started this program must not decide how a batch
// ends: an encoder's end is seen, a closed standard error or a file-size limit is reported
// instead of ending the program without a word.
void TakeChargeOfSignals();

// Blocks the signals that stop or pause a batch and returns a descriptor that turns readable
// when one arrives (-1 when none could be made), so the batch stops its encoders and cleans
// up instead of dying among them. Call before any thread starts: a thread that does not
// block them would take them and die.
int OpenStopSignals();

// Reads the signal that made `stopSignals` readable.
SignalRequest ReadStopSignal(int stopSignals);

// Suspends this program as Ctrl-Z would have, handing the terminal back to the shell;
// returns once it is continued (fg, bg, or SIGCONT).
void SuspendThisProgram();
