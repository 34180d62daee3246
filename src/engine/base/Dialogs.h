#pragma once

#include <QString>

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Exclamation };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
    QString text;  // may hold CR and CR LF line breaks
    QString title;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    MessageAnswer defaultAnswer = MessageAnswer::Ok;
};

struct FileOpenRequest {
    QString title;
    QString filterDescription;  // e.g. "Windows Media Video Files (*.wmv)"
    QString filterPattern;      // e.g. "*.wmv"
    int nameBufferLength = 30000;
};

// Every modal dialog the program shows. The program uses QtDialogs; tests use a scripted
// double, so no test ever waits on a real dialog.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual MessageAnswer showMessage(const MessageRequest& request) = 0;
    // The typed text, or empty text when cancelled.
    virtual QString inputBox(const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
    // Empty when cancelled; one full path for one file; otherwise the folder, NUL, and the
    // names separated by NUL. Raises BufferTooSmall when the answer does not fit the buffer.
    virtual QString openFiles(const FileOpenRequest& request) = 0;
    // The chosen folder, or empty text when cancelled. startFolder may be empty.
    virtual QString browseForFolder(const QString& prompt, const QString& startFolder) = 0;

    // The title of every message and input box that brings none of its own.
    const QString& applicationTitle() const { return applicationTitle_; }
    void setApplicationTitle(const QString& title) { applicationTitle_ = title; }

    void showInfo(const QString& text);
    bool askYesNo(const QString& text);  // Yes is the default answer

private:
    QString applicationTitle_;
};

// The answer form of a multi-selection file dialog, from the full paths it picked: one
// path alone, or a folder and the names below it, separated by NUL characters.
QString composeOpenFilesAnswer(const QStringList& paths, int nameBufferLength);
