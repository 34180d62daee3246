#include "QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// Texts keep the CR and CR LF breaks of the program; Qt breaks lines at LF only.
QString displayText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}
}  // namespace

MessageAnswer QtDialogs::showMessage(const MessageRequest& request) {
    QMessageBox box(
        request.icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
        request.title, displayText(request.text), QMessageBox::NoButton, owner_);
    // Texts carry names from others: markup in a name is shown, never rendered.
    box.setTextFormat(Qt::PlainText);
    if (request.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(request.defaultAnswer == MessageAnswer::No ? QMessageBox::No
                                                                        : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

QString QtDialogs::inputBox(const QString& prompt, const QString& title,
                            const QString& defaultText) {
    bool ok = false;
    const QString answer = QInputDialog::getText(owner_, title, displayText(prompt),
                                                 QLineEdit::Normal, defaultText, &ok);
    return ok ? answer : QString();
}

QString QtDialogs::openFiles(const FileOpenRequest& request) {
    const QStringList paths = QFileDialog::getOpenFileNames(
        owner_, request.title, QString(),
        request.filterDescription.contains(request.filterPattern)
            ? request.filterDescription
            : request.filterDescription + " (" + request.filterPattern + ")");
    return composeOpenFilesAnswer(paths, request.nameBufferLength);
}

QString QtDialogs::browseForFolder(const QString& prompt, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(owner_, prompt, startFolder,
                                             QFileDialog::ShowDirsOnly);
}
