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

namespace {
// The folder that holds every path, ending in "/": the common part up to a separator.
QString commonFolder(const QStringList& paths) {
    QString common = QFileInfo(paths.first()).path() + u'/';
    for (const QString& path : paths) {
        while (!path.startsWith(common)) {
            common.chop(1);
            common.truncate(common.lastIndexOf(u'/') + 1);
        }
    }
    return common;
}
}  // namespace

QString composeOpenFilesAnswer(const QStringList& paths, int nameBufferLength) {
    if (paths.isEmpty()) return {};
    QString answer;
    if (paths.size() == 1) {
        answer = paths.first();
    } else {
        // Files picked in several folders (typed paths, recent files) are named relative to
        // the folder that holds them all, so folder + name is each picked file again.
        const QString folder = commonFolder(paths);
        answer = folder.size() > 1 ? folder.chopped(1) : folder;
        for (const QString& path : paths) answer += QChar(u'\0') + path.mid(folder.size());
    }
    // The answer and its terminating NUL must fit the name buffer.
    if (answer.size() >= nameBufferLength) throw RuntimeError(ErrorNumber::BufferTooSmall);
    return answer;
}
