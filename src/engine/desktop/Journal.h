#pragma once

#include <QByteArray>
#include <QList>

// Sends one entry to the systemd journal, as "FIELD=value" pairs (MESSAGE among them;
// values may hold any bytes, line breaks too). False where there is no journal to take it.
bool SendToJournal(const QList<QByteArray>& fields);
