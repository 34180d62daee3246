#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/system/FileSystem.h"

class Environment;
class SettingsStore;

// What went wrong with a file (it did not convert, was skipped, or converted with a
// warning), with the reason and the encoder's last lines, for the person who wants to know
// more than "Failed to convert". The program writes no file of its own: entries go to the
// systemd journal (identifier "veltrano", the source and result as fields of their own;
// `journalctl --user -t veltrano`), or to standard error where there is no journal. With
// "FailureLog=1" in the settings they go to a small log file in the user's state folder
// instead, which never grows past about twice its limit: when full, it becomes the one older
// copy (".1") and a new log starts.
class FailureLog {
public:
    static constexpr qint64 DefaultLimit = 256 * 1024;

    // $XDG_STATE_HOME/veltrano/failures.log ($HOME/.local/state when unset or relative);
    // empty when neither is known.
    static QString defaultFilePath(const Environment& environment);
    // The journal, or the log file where the settings ask for it.
    static FailureLog Chosen(const SettingsStore& settings, const Environment& environment);
    // The journal (standard error where there is none).
    FailureLog() = default;
    // The log file at `filePath` (none when empty).
    explicit FailureLog(QString filePath, qint64 limit = DefaultLimit);

    // Records one entry, about `source` and, where it has one, its `result`; a log that
    // cannot be written is left alone (it only ever helps).
    void record(const QString& source, const QString& reason, const QStringList& outputLines,
                const QString& result = {});
    // Appends one entry for the links another user put in `folder` that were not followed,
    // naming a few: a folder planted with thousands must not push the user's own failures
    // out of the log.
    void recordForeignLinks(const QString& folder, const QList<FileSystem::LeftOut>& entries);

private:
    void toJournal(const QString& source, const QString& reason, const QStringList& outputLines,
                   const QString& result) const;

    bool toFile_ = false;
    QString filePath_;
    qint64 limit_ = DefaultLimit;
};
