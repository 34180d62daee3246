#include "PrintableText.h"

#include <QList>

#include <algorithm>

namespace {
// Control characters, line and paragraph separators, and the bidirectional controls
// that would show the rest of a line reversed.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
           c == 0x200f || c == 0x061c;
}

// Characters that show nothing, so two names that print alike could differ: format
// characters (zero-width spaces and joiners, the byte-order mark, tags), variation
// selectors and the fillers the Unicode standard lists as ignorable.
bool isInvisible(char32_t c) {
    return QChar::category(c) == QChar::Other_Format || c == 0x034f || c == 0x115f || c == 0x1160 ||
           c == 0x17b4 || c == 0x17b5 || (c >= 0x180b && c <= 0x180f) || c == 0x3164 ||
           (c >= 0xfe00 && c <= 0xfe0f) || c == 0xffa0 || (c >= 0xfff0 && c <= 0xfff8) ||
           (c >= 0xe0000 && c <= 0xe0fff);
}

// A byte of a name that is not valid UTF-8, as FileSystem holds it.
bool isUndecodedByte(char32_t c) {
    return c >= 0xdc80 && c <= 0xdcff;
}

bool needsEscape(char32_t c) {
    return c == u'\\' || isControl(c) || isInvisible(c) || isUndecodedByte(c);
}

// The text's code points; a lone surrogate stays itself.
QList<char32_t> codePoints(const QString& text) {
    QList<char32_t> points;
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            points.append(QChar::surrogateToUcs4(c, text[++i]));
        else
            points.append(c.unicode());
    }
    return points;
}
}  // namespace

QString PrintableText(const QString& text) {
    const QList<char32_t> characters = codePoints(text);
    if (std::none_of(characters.cbegin(), characters.cend(), needsEscape)) return text;
    QString printable;
    printable.reserve(text.size() + 8);
    for (const char32_t c : characters) {
        switch (c) {
            case u'\\':
                printable += QStringLiteral("\\\\");
                break;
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
                if (isUndecodedByte(c))
                    printable +=
                        QStringLiteral("\\x") + QString::number(uint(c - 0xdc00), 16).toUpper();
                else if (!needsEscape(c))
                    printable += QStringView(QChar::fromUcs4(c));
                else if (c < 0x100)
                    printable += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar(u'0'));
                else
                    printable += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QChar(u'0'));
        }
    }
    return printable;
}
