/*
 * Turns a failure into one text entry and sends it to the journal, with standard error as the
 * fallback, or to a size-limited log file. The constructor fixes the destination and record()
 * branches on it for each entry. recordForeignLinks() condenses a folder's list into at most one
 * entry and hands it to record(), so it follows the same choice.
 */
#include "FailureLog.h"

#include "engine/base/PrintableText.h"
#include "engine/base/SettingsStore.h"
#include "engine/desktop/Journal.h"
#include "engine/system/Environment.h"
#include "engine/system/LogFile.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>

namespace {
constexpr int WarningPriority = 4;  // syslog's LOG_WARNING
}  // namespace

QString FailureLog::defaultFilePath(const Environment& environment) {
    QString state = environment.variable(QStringLiteral("XDG_STATE_HOME"));
    if (!state.startsWith(u'/')) {
        const QString home = environment.variable(QStringLiteral("HOME"));
        // Without an absolute path from either variable the result is empty, which record() takes
        // as nowhere to write; a relative one would make the log's place depend on the working
        // directory.
        if (!home.startsWith(u'/')) return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/veltrano/failures.log");
}

FailureLog FailureLog::Chosen(const SettingsStore& settings, const Environment& environment) {
    // Only a value that trims to exactly "1" selects the file; "true" or "yes" keeps the journal.
    if (settings.get(SettingKey::FailureLog, QStringLiteral("0")).trimmed() == QStringLiteral("1"))
        return FailureLog(defaultFilePath(environment));
    return FailureLog();
}

FailureLog::FailureLog(QString filePath, qint64 limit)
    : toFile_(true), filePath_(std::move(filePath)), limit_(limit) {}

void FailureLog::toJournal(const QString& source, const QString& reason,
                           const QStringList& outputLines, const QString& result) const {
    // What a person reads, printable; the paths as they are, in fields of their own.
    QString message = PrintableText(source) + QStringLiteral(": ") + PrintableText(reason);
    for (const QString& line : outputLines)
        message += QStringLiteral("\n  | ") + PrintableText(line);
    QList<QByteArray> fields{
        "MESSAGE=" + message.toUtf8(), "PRIORITY=" + QByteArray::number(WarningPriority),
        "SYSLOG_IDENTIFIER=veltrano", "VELTRANO_SOURCE=" + QFile::encodeName(source),
        "VELTRANO_REASON=" + reason.toUtf8()};
    if (!result.isEmpty()) fields << "VELTRANO_RESULT=" + QFile::encodeName(result);
    if (!outputLines.isEmpty())
        fields << "VELTRANO_ENCODER_OUTPUT=" + outputLines.join(u'\n').toUtf8();
    // The fallback prints the message alone, so the result's path, which stands only in a field,
    // does not appear there.
    if (!SendToJournal(fields))
        std::fprintf(stderr, "veltrano: %s\n", message.toUtf8().constData());
}

void FailureLog::record(const QString& source, const QString& reason,
                        const QStringList& outputLines, const QString& result) {
    if (!toFile_) {
        toJournal(source, reason, outputLines, result);
        return;
    }
    // A file log without a path drops the entry; it does not turn to the journal instead.
    if (filePath_.isEmpty()) return;
    QString entry = QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' +
                    PrintableText(source) + QStringLiteral("\n  ") + PrintableText(reason) + u'\n';
    for (const QString& line : outputLines)
        entry += QStringLiteral("  | ") + PrintableText(line) + u'\n';
    AppendToLog(QFile::encodeName(filePath_), entry.toUtf8(), limit_);
}

void FailureLog::recordForeignLinks(const QString& folder,
                                    const QList<FileSystem::LeftOut>& entries) {
    constexpr qsizetype NamesShown = 5;
    QStringList names;
    for (const FileSystem::LeftOut& entry : entries)
        if (entry.foreignLink) names.append(entry.name);
    // Sorting comes before the cut below, so the names kept are the first in the alphabet.
    names.sort(Qt::CaseInsensitive);  // the folder's order, not the disk's
    if (names.size() == 1) {
        record(FileSystem::LeftOut{names.first(), {}}.pathIn(folder), FileSystem::ForeignLinkReason,
               {});
    } else if (names.size() > 1) {
        // The total is taken before the list is shortened. With 8 links, more is 3: five names and
        // "and 3 more". With 4 it is -1, and all four are named.
        const qsizetype count = names.size(), more = count - NamesShown;
        if (more > 0) names.resize(NamesShown);
        // Both strings go into one arg() call, which fills %2 and %3 in a single pass, so a link
        // named "%3" is shown as it is.
        record(folder,
               QStringLiteral("%1 links another user put there, not followed: %2%3")
                   .arg(count)
                   .arg(names.join(QStringLiteral(", ")),
                        more > 0 ? QStringLiteral(" and %1 more").arg(more) : QString()),
               {});
    }
}
