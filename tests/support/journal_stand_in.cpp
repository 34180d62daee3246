// Records one entry through the failure log's default, the journal, to a journal of its own:
// run in a mount namespace of its own (unshare --mount), it mounts an empty folder over /run,
// listens where the journal listens, records SOURCE REASON RESULT with the encoder's line
// "last words", and writes what the journal was sent to standard output. Exit 77: no such
// namespace here.
#include "engine/convert/FailureLog.h"

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return 77;
    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    if (::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 77;
    FailureLog().record(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                        {QStringLiteral("last words")}, QString::fromLocal8Bit(argv[3]));
    pollfd sent{journal, POLLIN, 0};
    if (::poll(&sent, 1, 5000) != 1) return 1;
    static char entry[1 << 16];
    const ssize_t got = ::recv(journal, entry, sizeof entry, 0);
    return got > 0 && std::fwrite(entry, 1, size_t(got), stdout) == size_t(got) ? 0 : 1;
}
