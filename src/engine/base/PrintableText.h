#pragma once

#include <QString>

// The text with every control character written as an escape (\n, \t, \r, \e, \xNN,
// \u{NNNN}), so a name or a program's output printed on a terminal or in a log can neither
// break a line nor send the terminal commands.
QString PrintableText(const QString& text);
