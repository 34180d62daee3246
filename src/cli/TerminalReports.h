#pragma once

#include "Diagnostics.h"
#include "engine/base/ErrorTrap.h"

// A folder walk's failures on a terminal: a warning line saying what failed and where
// ("warning: Permission denied in …AddFolder.GetSubDirectories2016 at line 150").
class TerminalReports final : public TrapReports {
public:
    explicit TerminalReports(const Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

    void failed(const QString& location, int line, const RuntimeError& error) override {
        diagnostics_.warning(error.description() + u' ' + FailurePlace(location, line));
    }

private:
    const Diagnostics& diagnostics_;
};
