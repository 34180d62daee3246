#pragma once

#include <cstdio>
#include <functional>

// The address space this process has now, with its libraries loaded, in bytes; and a limit
// of it for a reader: what it has now, and ProbeLimits::MostMemoryMiB more. A greedy index
// or a huge picture then fails an allocation within moments instead of holding the
// machine's memory.
long AddressSpaceNow();
void LimitReaderMemory(long addressSpace);

// Serves the requests of ProbeCodec.h on `socket` until the caller closes it: for each
// source, a reader forked from this process, which confines itself (Sandbox) and takes its
// memory and time limits before `read` sees a byte, and is ended at its time limit or when
// the caller asks. `read` writes what `request` (its byte) asks of the source to `answer`.
// A caller of another protocol version (`callersVersion`) has no source read.
void ServeProbes(int socket, int callersVersion,
                 const std::function<void(int source, char request, std::FILE* answer)>& read);
