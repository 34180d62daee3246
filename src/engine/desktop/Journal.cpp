/*
 * Hands journald either whole entries or a descriptor to write lines to, in both cases only after
 * finding its socket writable.
 */
#include "Journal.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <vector>

namespace {
// Where journald listens; the library drops an entry silently where nothing does.
constexpr const char* JournalSocket = "/run/systemd/journal/socket";
}  // namespace

JournalStream::JournalStream(const char* identifier) {
    if (::access(JournalSocket, W_OK) != 0) return;
    const int stream = sd_journal_stream_fd(identifier, LOG_INFO, 0);
    // Failure comes as a negative errno, folded here into -1.
    fd_ = stream >= 0 ? stream : -1;
}

JournalStream::~JournalStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool SendToJournal(const QList<QByteArray>& fields) {
    if (::access(JournalSocket, W_OK) != 0) return false;
    std::vector<iovec> parts;
    // The parts point into `fields` without copying, so it must outlive the send.
    for (const QByteArray& field : fields)
        parts.push_back({const_cast<char*>(field.constData()), size_t(field.size())});
    return sd_journal_sendv(parts.data(), int(parts.size())) == 0;
}
