#pragma once

#include <QString>

#include <functional>

class RunningProcess;
class TextProgressBar;

// Rounds to the nearest whole number, halves to the even neighbour.
int RoundHalfEven(double value);

// Waits for a started program to end in passes of 100 ms, letting the window handle events
// all along. With a progress bar, from the 50th pass on the bar tells that work goes on
// ("Please wait.. N") and its value creeps forward every 150 passes; at the end the bar
// shows `startText` again. `sleep`, when given, is a pass's sleep: it waits at most the time
// it is given for the program to end and answers whether it did (the run starts other
// encoders meanwhile). While `paused` says so, the wait stands still: nothing is being
// waited for, so its passes are not counted and the bar does not move. Returns the
// program's exit code.
int RunAndWait(RunningProcess& process, TextProgressBar* bar, const QString& startText,
               int startValue, int total, const std::function<bool(int milliseconds)>& sleep = {},
               const std::function<bool()>& paused = {});
