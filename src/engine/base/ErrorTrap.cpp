/*
 * Turns a trapped run-time error into a report. A trap made with TrapReports passes the error to
 * it, one made with Dialogs shows it through an ErrorBoxes built for that one call, and a silent
 * trap, having neither, drops it.
 */
#include "ErrorTrap.h"

#include "ProductInfo.h"

QString FailurePlace(const QString& location, int line) {
    return QStringLiteral("in ") + ProductInfo::ErrorLocationPrefix + u'.' + location +
           QStringLiteral(" at line ") + QString::number(line);
}

void ErrorBoxes::failed(const QString& location, int line, const RuntimeError& error) {
    dialogs_.showMessage({error.description() + QStringLiteral("\r\n") +
                              FailurePlace(location, line) + QStringLiteral("\r\r") +
                              QStringLiteral("Please email screenshot of this message to ") +
                              ProductInfo::SupportAddress,
                          QStringLiteral("Application Error"), MessageButtons::Ok,
                          MessageIcon::Exclamation, MessageAnswer::Ok});
}

// Only the address is kept, so the dialogs must outlive the trap; the same holds for the reports
// below.
ErrorTrap::ErrorTrap(Dialogs& dialogs, QString location)
    : dialogs_(&dialogs), location_(std::move(location)) {}

ErrorTrap::ErrorTrap(TrapReports& reports, QString location)
    : reports_(&reports), location_(std::move(location)) {}

ErrorTrap ErrorTrap::Silent() {
    return ErrorTrap();
}

void ErrorTrap::report(int line, const RuntimeError& error) const {
    if (reports_)
        reports_->failed(location_, line, error);
    else if (dialogs_)
        ErrorBoxes(*dialogs_).failed(location_, line, error);
}
