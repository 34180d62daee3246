/*
 * Shows messages and questions through showMessage under the application's title, and packs the
 * paths chosen in an open dialog into one string.
 */
#include "Dialogs.h"

#include "RuntimeError.h"

#include <QFileInfo>
#include <QStringList>

void Dialogs::showInfo(const QString& text) {
    showMessage(
        {text, applicationTitle_, MessageButtons::Ok, MessageIcon::None, MessageAnswer::Ok});
}

bool Dialogs::askYesNo(const QString& text) {
    return showMessage({text, applicationTitle_, MessageButtons::YesNo, MessageIcon::None,
                        MessageAnswer::Yes}) == MessageAnswer::Yes;
}

// Two paths /a/x.wmv and /a/y.wmv give "/a", NUL, "x.wmv", NUL, "y.wmv": 14 characters, so
// nameBufferLength must be 15 or more.
QString composeOpenFilesAnswer(const QStringList& paths, int nameBufferLength) {
    if (paths.isEmpty()) return {};
    QString answer;
    if (paths.size() == 1) {
        answer = paths.first();
    } else {
        answer = QFileInfo(paths.first()).path();
        for (const QString& path : paths) answer += QChar(u'\0') + QFileInfo(path).fileName();
    }
    // The answer and its terminating NUL must fit the name buffer.
    if (answer.size() >= nameBufferLength) throw RuntimeError(ErrorNumber::BufferTooSmall);
    return answer;
}
