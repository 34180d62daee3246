/*
 * Writes messages to one stream: line() escapes the text before adding the newline that ends it,
 * so a newline in a file name cannot split a message, while the usage hint, which quotes no
 * outside text, is written directly.
 */
#include "Diagnostics.h"

#include "engine/base/PrintableText.h"

void Diagnostics::line(const QString& text) const {
    std::fputs((Program + QStringLiteral(": ") + PrintableText(text) + u'\n').toLocal8Bit(),
               stream_);
}

void Diagnostics::error(const QString& text) const {
    line(text);
}

void Diagnostics::warning(const QString& text) const {
    line(QStringLiteral("warning: ") + text);
}

void Diagnostics::notice(const QString& text) const {
    if (!quiet_) warning(text);
}

int Diagnostics::usageError(const QString& reason) const {
    constexpr int ExitUsage = 2;
    line(reason);
    std::fputs(QStringLiteral("Try '%1 --help' for more information.\n").arg(Program).toLocal8Bit(),
               stream_);
    return ExitUsage;
}
