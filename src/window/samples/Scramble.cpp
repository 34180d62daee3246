/*
 * Shifts each byte of a text by the matching byte of a repeating key, which must not be empty,
 * forward to scramble and back to unscramble.
 */
#include "Scramble.h"

#include "engine/base/EventLoop.h"
#include "engine/base/RuntimeError.h"

namespace {
void checkLength(const QByteArray& text) {
    if (text.size() > MaxScrambleLength) throw RuntimeError(ErrorNumber::Overflow);
}
}  // namespace

QByteArray ScrambleText(const QByteArray& text, const QByteArray& key) {
    checkLength(text);
    QByteArray result(text.size(), Qt::Uninitialized);
    qsizetype keyPosition = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int keyCode = uchar(key.at(keyPosition));
        keyPosition = (keyPosition + 1) % key.size();
        int code = uchar(text.at(i)) + keyCode;
        // Codes from 1 to 255 stay in that range: 200 with a key code of 109 gives 309, stored as
        // 54.
        if (code > 255) code -= 255;
        result[i] = char(code);
        YieldToEventLoop();
    }
    return result;
}

QByteArray UnscrambleText(const QByteArray& text, const QByteArray& key) {
    checkLength(text);
    QByteArray result(text.size(), Qt::Uninitialized);
    qsizetype keyPosition = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        int code = uchar(text.at(i)) - uchar(key.at(keyPosition));
        // The way back: 54 less 109 is -55, and adding 255 gives 200 again.
        if (code < 1) code += 255;
        result[i] = char(code);
        keyPosition = (keyPosition + 1) % key.size();
        YieldToEventLoop();
    }
    return result;
}
