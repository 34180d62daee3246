#include "PrintableText.h"

#include <algorithm>

namespace {
// Control characters, line and paragraph separators, and the bidirectional controls
// that would show the rest of a line reversed.
bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
           c == 0x200f || c == 0x061c;
}
}  // namespace

QString PrintableText(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString printable;
    printable.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'\n':
                printable += QStringLiteral("\\n");
                break;
            case u'\t':
                printable += QStringLiteral("\\t");
                break;
            case u'\r':
                printable += QStringLiteral("\\r");
                break;
            case 0x1b:
                printable += QStringLiteral("\\e");
                break;
            default:
                if (!isControl(c.unicode()))
                    printable += c;
                else if (c.unicode() < 0x100)
                    printable += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
                else
                    printable += QStringLiteral("\\u{%1}").arg(c.unicode(), 4, 16, QChar(u'0'));
        }
    }
    return printable;
}
