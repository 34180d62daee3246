#pragma once

#include <QString>

class Environment;

// True when nobody but root and this user can change what the folder holds: the folder
// is this user's and only they may write it, and every folder above it belongs to root or
// this user and is not writable by others (unless sticky). Links are resolved first.
bool IsTrustedFolder(const QString& path);

// The encoder copied to a place no one else controls, and kept open: the file that was
// checked is the one that runs, whatever happens to its folder later. The place is TEMP
// when it is trusted, else $XDG_RUNTIME_DIR when trusted, else a fresh private folder
// under the system's temporary folder that is removed again with this object.
class StagedEncoder {
public:
    StagedEncoder() = default;
    // Raises File not found when `installed` is missing, and another run-time error when
    // no safe staging place can be had.
    static StagedEncoder Stage(const QString& installed, const Environment& environment);

    StagedEncoder(StagedEncoder&& other) noexcept;
    StagedEncoder& operator=(StagedEncoder&& other) noexcept;
    ~StagedEncoder();

    bool isValid() const { return file_ >= 0; }
    QString path() const;
    int descriptor() const { return file_; }

private:
    void release();

    QString folder_;
    bool ownFolder_ = false;
    int file_ = -1;
};
