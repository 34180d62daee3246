#include "FailureLog.h"

#include "engine/base/PrintableText.h"
#include "engine/system/Environment.h"
#include "engine/system/LogFile.h"

#include <QDateTime>
#include <QFile>

QString FailureLog::defaultFilePath(const Environment& environment) {
    QString state = environment.variable(QStringLiteral("XDG_STATE_HOME"));
    if (!state.startsWith(u'/')) {
        const QString home = environment.variable(QStringLiteral("HOME"));
        if (!home.startsWith(u'/')) return {};
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/veltrano/failures.log");
}

FailureLog::FailureLog(QString filePath, qint64 limit)
    : filePath_(std::move(filePath)), limit_(limit) {}

void FailureLog::record(const QString& source, const QString& reason,
                        const QStringList& outputLines) {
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
    names.sort(Qt::CaseInsensitive);  // the folder's order, not the disk's
    if (names.size() == 1) {
        record(FileSystem::LeftOut{names.first(), {}}.pathIn(folder), FileSystem::ForeignLinkReason,
               {});
    } else if (names.size() > 1) {
        const qsizetype count = names.size(), more = count - NamesShown;
        if (more > 0) names.resize(NamesShown);
        record(folder,
               QStringLiteral("%1 links another user put there, not followed: %2%3")
                   .arg(count)
                   .arg(names.join(QStringLiteral(", ")),
                        more > 0 ? QStringLiteral(" and %1 more").arg(more) : QString()),
               {});
    }
}
