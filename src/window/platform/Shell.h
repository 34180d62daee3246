#pragma once

#include <QString>

// Hands addresses and folders to the desktop; fire and forget.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void openWebPage(const QString& address) = 0;
    virtual void openFolder(const QString& folder) = 0;
};

class QtShell final : public Shell {
public:
    void openWebPage(const QString& address) override;
    void openFolder(const QString& folder) override;
};
