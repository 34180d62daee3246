#pragma once

#include <QByteArray>

#include <string>

// Private copies of a program file, made so that the copy checked is the one that runs.
// Each raises a run-time error with the system's reason when the copy cannot be made.

// Copies the program open as `from` into the trusted `folder` under a fresh hidden name
// (".veltrano-<label>-<16 hex>"), opens the copy read-only for running and removes the name
// again: the descriptor is all that runs it, and no file of the user's is ever met or left
// behind. Every step goes through the folder's descriptor. Sets `name` to the copy's name.
int CopyProgramInto(int from, int folder, const QByteArray& label, std::string& name);

// A copy in memory named `label`, sealed so that nothing can change it once it is checked.
int CopyProgramToMemory(int from, const QByteArray& label);

// Whether programs may run from the disk of `folder` (it is not mounted noexec).
bool ProgramsMayRunFrom(int folder);
