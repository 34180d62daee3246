#pragma once

#include <vector>

// Waits at most `milliseconds` for any of `descriptors` to turn readable (a process's end
// descriptor turns readable when it ends) and answers, for each, whether it is. A wait a
// signal cuts short answers none; one the system refuses answers all, to be looked at.
std::vector<bool> WaitForReadable(const std::vector<int>& descriptors, int milliseconds);
