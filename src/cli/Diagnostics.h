#pragma once

#include <QString>

#include <cstdio>

// What veltrano-convert says on standard error outside its progress report, in one voice:
// each line starts with the program's name, is escaped once here (names are data, and may
// hold newlines, escapes or bidirectional controls), and notices keep quiet under -q.
class Diagnostics {
public:
    static inline const QString Program = QStringLiteral("veltrano-convert");

    explicit Diagnostics(std::FILE* stream) : stream_(stream) {}
    void setQuiet(bool quiet) { quiet_ = quiet; }

    // "veltrano-convert: TEXT"
    void error(const QString& text) const;
    // "veltrano-convert: warning: TEXT"
    void warning(const QString& text) const;
    // A warning that -q hides.
    void notice(const QString& text) const;
    // The reason, and where to read more; returns the exit status for bad usage.
    int usageError(const QString& reason) const;

private:
    void line(const QString& text) const;

    std::FILE* stream_;
    bool quiet_ = false;
};
