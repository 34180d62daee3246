#include "QtDialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// Texts keep the CR and CR LF breaks of the program; Qt breaks lines at LF only.
QString displayText(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}
// A box as narrow as "Done." would cut its title off where the window's frame is drawn by
// the program (Wayland): it is made wide enough for the title and the frame's buttons.
void keepTitleWhole(QMessageBox& box) {
    constexpr int FrameButtons = 120;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + FrameButtons;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
}  // namespace

MessageAnswer QtDialogs::showMessage(const MessageRequest& request) {
    QMessageBox box(
        request.icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
        request.title, displayText(request.text), QMessageBox::NoButton, owner_);
    // Texts carry names from others: markup in a name is shown, never rendered.
    box.setTextFormat(Qt::PlainText);
    keepTitleWhole(box);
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
