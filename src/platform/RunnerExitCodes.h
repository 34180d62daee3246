#pragma once

// Exit codes of veltrano-run besides the program's own (shared with the launcher).
inline constexpr int ResultFileMissing = 125;  // the program exited with 0 but left no result
inline constexpr int CannotStartProgram = 127;
