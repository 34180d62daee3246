#include "ErrorTrap.h"

#include "ProductInfo.h"

namespace {
// The text of the error report for a failure at one numbered statement of a handler.
QString ErrorReportText(const QString& description, const QString& location, int line) {
    return description + QStringLiteral("\r\n") + QStringLiteral("in ") +
           ProductInfo::ErrorLocationPrefix + u'.' + location + QStringLiteral(" ") +
           QStringLiteral("at line ") + QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") +
           ProductInfo::SupportAddress;
}
}  // namespace

ErrorTrap::ErrorTrap(Dialogs& dialogs, QString location)
    : dialogs_(&dialogs), location_(std::move(location)) {}

ErrorTrap ErrorTrap::Silent() {
    return ErrorTrap();
}

void ErrorTrap::report(int line, const RuntimeError& error) const {
    if (!dialogs_) return;
    dialogs_->showMessage({ErrorReportText(error.description(), location_, line),
                           QStringLiteral("Application Error"), MessageButtons::Ok,
                           MessageIcon::Exclamation, MessageAnswer::Ok});
}
