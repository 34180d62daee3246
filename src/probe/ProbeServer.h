#pragma once

#include <cstdio>
#include <functional>

// Serves the requests of ProbeCodec.h on `socket` until the caller closes it: for each
// source, a reader forked from this process, which confines itself (Sandbox) and takes its
// memory and time limits before `read` sees a byte, and is ended at its time limit or when
// the caller asks. `read` writes what `request` (its byte) asks of the source to `answer`.
// A caller of another protocol version (`callersVersion`) has no source read.
void ServeProbes(int socket, int callersVersion,
                 const std::function<void(int source, char request, std::FILE* answer)>& read);
