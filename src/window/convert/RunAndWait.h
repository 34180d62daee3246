#pragma once

#include <QString>
#include <QStringList>

#include "engine/system/ProcessLauncher.h"

#include <optional>

class TextProgressBar;

// The error code returned when a program cannot be started: this plus the error number.
inline constexpr int StartErrorBase = static_cast<int>(0x80040000u);

// The error number a code from RunAndWait stands for when the program could not be
// started; none for an exit code.
std::optional<int> StartErrorNumber(int code);

// Missing, below 0 or above 6 becomes 6 (minimised without focus).
int NormalizeWindowStyle(std::optional<int> windowStyle);

// Rounds to the nearest whole number, halves to the even neighbour.
int RoundHalfEven(double value);

// Starts a program and waits for it to end in passes of 100 ms, letting the window handle
// events all along. With a progress bar, from the 50th pass on the bar tells that work
// goes on ("Please wait.. N") and its value creeps forward every 150 passes. Returns the
// program's exit code, or StartErrorBase + the error number when it cannot be started.
// The program's last lines of output go to `outputTail` when given.
int RunAndWait(ProcessLauncher& launcher, const LaunchRequest& request,
               std::optional<int> windowStyle, TextProgressBar* bar, const QString& startText,
               int startValue, int total, QByteArray* outputTail = nullptr);

// RunAndWait's wait, for a process already started: returns its exit code.
int WaitWithProgress(RunningProcess& process, TextProgressBar* bar, const QString& startText,
                     int startValue, int total);
