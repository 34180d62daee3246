#pragma once

#include <QByteArray>

// Reversible scrambling of a text's bytes with a key: each byte code plus the key's code,
// wrapping by 255. Texts longer than MaxLength fail with Overflow. Both yield to the
// event loop once per byte.
inline constexpr int MaxScrambleLength = 32766;

QByteArray ScrambleText(const QByteArray& text, const QByteArray& key);
QByteArray UnscrambleText(const QByteArray& text, const QByteArray& key);
