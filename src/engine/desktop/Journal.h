#pragma once

#include <QByteArray>
#include <QList>

// Sends one entry to the systemd journal, as "FIELD=value" pairs (MESSAGE among them;
// values may hold any bytes, line breaks too). False where there is no journal to take it.
bool SendToJournal(const QList<QByteArray>& fields);
// A stream into the journal while it lives, each line an entry of `identifier`; its
// descriptor is -1 where there is no journal to take it.
class JournalStream {
public:
    explicit JournalStream(const char* identifier);
    ~JournalStream();
    JournalStream(const JournalStream&) = delete;
    JournalStream& operator=(const JournalStream&) = delete;
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};
