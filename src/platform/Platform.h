#pragma once

#include "Dialogs.h"
#include "Environment.h"
#include "FileSystem.h"
#include "ProcessLauncher.h"
#include "Shell.h"

// The services the program reaches the outside world through; real ones in the
// program, doubles in the tests.
struct Platform {
    Dialogs& dialogs;
    Shell& shell;
    FileSystem& fileSystem;
    Environment& environment;
    RandomSource& random;
    CursorPosition& cursor;
    ProcessLauncher& processes;
};

// Long work lets the window handle pending events (and other handlers run) here. Events
// are handled at most every millisecond: often enough that the window never feels busy,
// rarely enough that a walk over thousands of folders is not spent asking for events.
void YieldToEventLoop();
