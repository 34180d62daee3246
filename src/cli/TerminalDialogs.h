#pragma once

#include "engine/base/Dialogs.h"

#include <cstdio>

// The engine's notices on a terminal: a message becomes a warning line, and every question
// is answered as cancelled, since no one may be there to answer.
class TerminalDialogs final : public Dialogs {
public:
    explicit TerminalDialogs(std::FILE* stream) : stream_(stream) {}

    MessageAnswer showMessage(const MessageRequest& request) override;
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const FileOpenRequest&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }

private:
    std::FILE* stream_;
};
