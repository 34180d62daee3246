#pragma once

#include <QString>

class Environment;

// The encoder copied to a place no one else controls, and kept open: the file that was
// checked is the one that runs, whatever happens to its folder later. The place is TEMP
// when it is trusted (only this user may write it, on a disk that lets programs run and
// whose owners are real), else $XDG_RUNTIME_DIR when trusted; the copy there is made under
// a hidden name of ours (.veltrano-mencoder-…) that is removed as soon as it is open. With
// neither, the copy stays in memory (a sealed memfd). Nothing is left behind either way.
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
    // The name the copy was made under (gone once it is open); only the encoder's name when
    // it is in memory. A label for the running program: the descriptor is what runs.
    QString path() const;
    int descriptor() const { return file_; }

private:
    QString path_;
    int file_ = -1;
};
