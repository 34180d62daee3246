#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

// Windows-style wildcard names, as the program's searches take them: "*" any run of
// characters, "?" any one, letter case ignored; "*" and "*.*" match every name. Pure text.

bool HasWildcard(const QString& text);

// Whether `name` matches `foldedPattern`, which is case-folded already
// (QString::toCaseFolded); the name is folded a character at a time. A name may be text or
// plain ASCII bytes (as read from a folder, not yet made text).
bool MatchesFoldedWildcard(QStringView name, const QString& foldedPattern);
bool MatchesFoldedWildcard(QLatin1StringView name, const QString& foldedPattern);
