#pragma once

#include "engine/base/Dialogs.h"
#include "engine/base/EventLoop.h"
#include "engine/system/Environment.h"
#include "engine/system/FileSystem.h"
#include "engine/helpers/ProcessLauncher.h"
#include "window/platform/Shell.h"

// The services the program reaches the outside world through; real ones in the
// program, doubles in the tests.
struct Platform {
    Dialogs& dialogs;
    Shell& shell;
    FileSystem& fileSystem;
    Environment& environment;
    RandomSource& random;
    ProcessLauncher& processes;
};
