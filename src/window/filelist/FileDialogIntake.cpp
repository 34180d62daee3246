/*
 * Turns the open dialog's answer into rows of the list. The answer is one string split at null
 * characters: a single part is a full path, several parts are a folder followed by file names.
 * Steps run in an ErrorTrap under the numbers given to it.
 */
#include "FileDialogIntake.h"

#include "FileList.h"
#include "engine/base/ErrorTrap.h"
#include "engine/base/PathRoutines.h"

FileDialogIntake::FileDialogIntake(FileList& list, Dialogs& dialogs)
    : list_(list), dialogs_(dialogs) {}

void FileDialogIntake::PushButton1_Click() {
    ErrorTrap trap(dialogs_, QStringLiteral("Form1.PushButton1_Click"));
    FileOpenRequest request;  // [104]
    trap.run(106, [&] { request.nameBufferLength = NameBufferLength; });
    trap.run(108, [&] {
        request.title = QStringLiteral("Add File(s) - Hold Ctrl or Shift to select multiple files");
    });
    trap.run(110, [&] {
        request.filterDescription = QStringLiteral("Windows Media Video Files (*.wmv)");
        request.filterPattern = QStringLiteral("*.wmv");
    });
    QString answer;
    try {  // [112]
        answer = dialogs_.openFiles(request);
    } catch (const RuntimeError& error) {
        // This one error gets its own message and ends the click; the others go to the trap under
        // step 112.
        if (error.number() == ErrorNumber::BufferTooSmall) {
            dialogs_.showInfo(
                QStringLiteral("You've selected too many files to add.\r\r"
                               "Please try adding via the \"Add All\" button."));
            return;
        }
        trap.report(112, error);
    }
    // An error reported above leaves the answer empty too, so it also ends here.
    if (answer.isEmpty()) return;  // [114] cancelled

    const QStringList parts = answer.split(QChar(u'\0'));        // [116]
    if (parts.size() == 1) {                                     // [118]
        trap.run(122, [&] { list_.AppendRow(parts.first()); });  // [120, 122]
        return;
    }
    const QString folder = parts.first();                     // [126, 128]
    // Part 0 is the folder: the parts folder, a.wmv and b.wmv make two rows.
    for (qsizetype i = 1; i < parts.size(); ++i) {            // [134]
        QString path = folder + PathSeparator + parts.at(i);  // [136]
        // A folder that already ends in a separator, such as the root, has two in a row at this
        // point.
        trap.run(138, [&] { path = CleanSeparators(path); });
        trap.run(140, [&] { list_.AppendRow(path); });
    }  // [142]
}
