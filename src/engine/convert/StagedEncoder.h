#pragma once

#include <QString>

class Environment;

// The encoder copied to a place no one else controls, and kept open: the file that was
// checked is the one that runs, whatever happens to its folder later. The place is TEMP
// when it is trusted, else $XDG_RUNTIME_DIR when trusted; with neither, the copy stays in
// memory (a sealed memfd), so nothing is left behind however this program ends.
class StagedEncoder {
public:
    StagedEncoder() = default;
    // Raises File not found when `installed` is missing, and another run-time error when
    // it cannot be copied.
    static StagedEncoder Stage(const QString& installed, const Environment& environment);
    // The same from an encoder file the caller has opened (and checked) for reading.
    static StagedEncoder Stage(int installedFile, const Environment& environment);

    StagedEncoder(StagedEncoder&& other) noexcept;
    StagedEncoder& operator=(StagedEncoder&& other) noexcept;
    ~StagedEncoder();

    bool isValid() const { return file_ >= 0; }
    // Where the copy is; only its name when it is in memory.
    QString path() const;
    int descriptor() const { return file_; }

private:
    QString folder_;
    int file_ = -1;
};
