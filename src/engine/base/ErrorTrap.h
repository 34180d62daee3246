#pragma once

#include "Dialogs.h"
#include "RuntimeError.h"

#include <QString>

#include <new>

// Where the failure of a trapped statement goes.
class TrapReports {
public:
    virtual ~TrapReports() = default;
    // `location`: "<module>.<procedure>"; `line`: the statement's number.
    virtual void failed(const QString& location, int line, const RuntimeError& error) = 0;
};

// "in <program>.<location> at line <line>": where a report says the failure was.
QString FailurePlace(const QString& location, int line);

// The window's reports: the "Application Error" box.
class ErrorBoxes final : public TrapReports {
public:
    explicit ErrorBoxes(Dialogs& dialogs) : dialogs_(dialogs) {}
    void failed(const QString& location, int line, const RuntimeError& error) override;

private:
    Dialogs& dialogs_;
};

// Runs a handler's numbered statements: a statement that raises a run-time error is
// reported and the handler goes on with its next statement.
class ErrorTrap {
public:
    // location: "<module>.<procedure>", e.g. "Form1.PushButton2_Click". With dialogs, a
    // failure shows the "Application Error" box.
    ErrorTrap(Dialogs& dialogs, QString location);
    ErrorTrap(TrapReports& reports, QString location);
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
    TrapReports* reports_ = nullptr;
    QString location_;
};
