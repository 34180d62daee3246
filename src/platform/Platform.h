#pragma once

#include "Dialogs.h"
#include "Environment.h"
#include "FileSystem.h"
#include "ProcessLauncher.h"
#include "Shell.h"

#include <QCoreApplication>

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

// Long work lets the window handle pending events (and other handlers run) here.
inline void YieldToEventLoop() { QCoreApplication::processEvents(); }
