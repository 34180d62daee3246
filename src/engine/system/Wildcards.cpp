/*
 * Matches names against "*" and "?" patterns in one loop without recursion. Both public overloads
 * go through the same templates, so UTF-16 text and Latin-1 bytes follow the same rules.
 */
#include "Wildcards.h"

namespace {
template <typename Name>
bool matchFrom(const Name& name, qsizetype n, const QString& pattern, qsizetype p) {
    // Iterative glob with one backtrack point: linear for the patterns used here.
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || pattern[p] == QChar(name[n]).toCaseFolded())) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // For "a*b" on "axxb", starN goes 1, 2, 3 until "b" fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

template <typename Name>
bool matches(const Name& name, const QString& foldedPattern) {
    // Taken literally, "*.*" would demand a dot and miss names without one.
    if (foldedPattern == QLatin1String("*.*") || foldedPattern == QLatin1String("*")) return true;
    return matchFrom(name, 0, foldedPattern, 0);
}
}  // namespace

bool HasWildcard(const QString& text) {
    return text.contains(u'*') || text.contains(u'?');
}

bool MatchesFoldedWildcard(QStringView name, const QString& foldedPattern) {
    return matches(name, foldedPattern);
}

bool MatchesFoldedWildcard(QLatin1StringView name, const QString& foldedPattern) {
    return matches(name, foldedPattern);
}
