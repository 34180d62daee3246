#include "StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

void TakeChargeOfSignals() {
    ::signal(SIGCHLD, SIG_DFL);  // inherited as ignored, it would hide every encoder's end
    ::signal(SIGPIPE, SIG_IGN);  // a closed standard error must not end the batch midway
    ::signal(SIGXFSZ, SIG_IGN);  // past `ulimit -f` a write fails with EFBIG, and is reported
}

int OpenStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGUSR1})
        sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalRequest ReadStopSignal(int stopSignals) {
    signalfd_siginfo taken;
    if (::read(stopSignals, &taken, sizeof taken) != sizeof taken) return SignalRequest::None;
    return taken.ssi_signo == SIGTSTP   ? SignalRequest::Pause
           : taken.ssi_signo == SIGUSR1 ? SignalRequest::Finish
                                        : SignalRequest::Stop;
}

void SuspendThisProgram() {
    // SIGTSTP itself is blocked here; SIGSTOP cannot be, and stops every thread at once.
    ::kill(::getpid(), SIGSTOP);
}
