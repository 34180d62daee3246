#pragma once

#include "Dialogs.h"
#include "RuntimeError.h"

#include <QString>

#include <new>

// Runs a handler's numbered statements: a statement that raises a run-time error shows
// the error report and the handler goes on with its next statement.
class ErrorTrap {
public:
    // location: "<module>.<procedure>", e.g. "Form1.PushButton2_Click".
    ErrorTrap(Dialogs& dialogs, QString location);
    // A trap that lets failing statements pass without a report, for handlers that
    // skip what they cannot do.
    static ErrorTrap Silent();

    template <class Statement>
    void run(int line, Statement&& statement) {
        try {
            statement();
        } catch (const RuntimeError& error) {
            report(line, error);
        } catch (const std::bad_alloc&) {
            report(line, RuntimeError(ErrorNumber::OutOfMemory));
        }
    }

    // A test that fails counts as true, so the statements it guards run next.
    template <class Condition>
    bool test(int line, Condition&& condition) {
        try {
            return condition();
        } catch (const RuntimeError& error) {
            report(line, error);
        } catch (const std::bad_alloc&) {
            report(line, RuntimeError(ErrorNumber::OutOfMemory));
        }
        return true;
    }

    void report(int line, const RuntimeError& error) const;

private:
    ErrorTrap() = default;

    Dialogs* dialogs_ = nullptr;
    QString location_;
};
