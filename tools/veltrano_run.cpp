// veltrano-run: runs one program for Veltrano and settles the file it writes.
//
//   veltrano-run WRITTEN FINAL PROGRAM [ARGUMENT...]
//
// Starts PROGRAM with its arguments, waits for it, and exits with its exit code (128 +
// signal when it was killed). When WRITTEN is not empty: if the program exited with 0,
// WRITTEN is renamed to FINAL, else removed; an exit with 0 that leaves no WRITTEN to rename
// ends with 125. Veltrano starts the encoder through it, so the result is settled even when
// Veltrano itself has been closed meanwhile.
#include "platform/RunnerExitCodes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WRITTEN FINAL PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const char* written = argv[1];
    const char* finalName = argv[2];
    pid_t child = 0;
    if (::posix_spawn(&child, argv[3], nullptr, nullptr, argv + 3, environ) != 0)
        return CannotStartProgram;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (written[0] != '\0') {
        const bool kept = code == 0 && ::rename(written, finalName) == 0;
        if (!kept) ::unlink(written);
        if (code == 0 && !kept) code = ResultFileMissing;
    }
    return code;
}
