#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/system/FileSystem.h"

class Environment;

// A small log of files that did not convert, with the reason and the encoder's last lines,
// for the person who wants to know more than "Failed to convert". It lives in the user's
// state folder and never grows past about twice its limit: when full, it becomes the one
// older copy (".1") and a new log starts.
class FailureLog {
public:
    static constexpr qint64 DefaultLimit = 256 * 1024;

    // $XDG_STATE_HOME/veltrano/failures.log ($HOME/.local/state when unset or relative);
    // empty when neither is known.
    static QString defaultFilePath(const Environment& environment);

    explicit FailureLog(QString filePath, qint64 limit = DefaultLimit);

    // Appends one entry; a log that cannot be written is left alone (it only ever helps).
    void record(const QString& source, const QString& reason, const QStringList& outputLines);
    // Appends one entry for the links another user put in `folder` that were not followed,
    // naming a few: a folder planted with thousands must not push the user's own failures
    // out of the log.
    void recordForeignLinks(const QString& folder, const QList<FileSystem::LeftOut>& entries);

private:
    QString filePath_;
    qint64 limit_;
};
