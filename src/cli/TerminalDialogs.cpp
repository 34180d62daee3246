#include "TerminalDialogs.h"

#include <QRegularExpression>

MessageAnswer TerminalDialogs::showMessage(const MessageRequest& request) {
    // A report's first paragraph says what failed and where; the rest is for a window.
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    const QString firstParagraph = request.text.section(QStringLiteral("\r\r"), 0, 0);
    const QString text = firstParagraph.split(lineBreaks, Qt::SkipEmptyParts).join(u' ');
    diagnostics_.warning(text);
    return request.defaultAnswer == MessageAnswer::Yes ? MessageAnswer::No : request.defaultAnswer;
}
