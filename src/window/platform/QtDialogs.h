#pragma once

#include "engine/base/Dialogs.h"

class QWidget;

// Dialogs shown with Qt's own message box, input box, file and folder dialogs.
class QtDialogs final : public Dialogs {
public:
    void setOwner(QWidget* owner) { owner_ = owner; }

    MessageAnswer showMessage(const MessageRequest& request) override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QString openFiles(const FileOpenRequest& request) override;
    QString browseForFolder(const QString& prompt, const QString& startFolder) override;

private:
    QWidget* owner_ = nullptr;
};
