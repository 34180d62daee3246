#pragma once

#include <QString>

// How much of the machine a batch may use.

// The CPUs this process may run on (its affinity), within the CPU quota of its control
// group where one is set; at least 1.
int UsableCpuCount();

// How many encoders may run at once when `wanted` are asked for (0: one per usable CPU):
// each holds a few open files here and takes about 60 MB of memory. `reason`, when given,
// is set to why fewer than asked for may run, or emptied.
int EncodersWithinLimits(int wanted, QString* reason = nullptr);

// Raises this process's open-file limit to the most it may have (its hard limit): a batch
// holds a few descriptors per encoder, and the soft limit desktops start with is small.
void RaiseOpenFileLimit();
