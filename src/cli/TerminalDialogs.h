#pragma once

#include "Diagnostics.h"
#include "engine/base/Dialogs.h"

// The engine's notices on a terminal: a message becomes a warning line, and every question
// is answered as cancelled, since no one may be there to answer.
class TerminalDialogs final : public Dialogs {
public:
    explicit TerminalDialogs(const Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

    MessageAnswer showMessage(const MessageRequest& request) override;
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const FileOpenRequest&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }

private:
    const Diagnostics& diagnostics_;
};
