#pragma once

#include <QString>

// The text with every character that could mislead a reader written as an escape, so a
// name or a program's output printed on a terminal or in a log can neither break a line
// nor send the terminal commands, and two names never print alike: the backslash itself
// (\\), control and bidirectional characters (\n, \t, \r, \e, \xNN, \u{NNNN}), invisible
// format characters (\u{200b}, \u{feff}, …) and bytes of a name that are not valid UTF-8
// (\xNN, from the lone surrogates FileSystem holds them as).
QString PrintableText(const QString& text);
