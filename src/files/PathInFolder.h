#pragma once

// A path of any length as a folder descriptor and a name in that folder. The system takes
// at most PATH_MAX (4,096) bytes of path in one call, yet folder trees go deeper: the
// folder of a longer path is walked to a component at a time, links followed as the
// system follows them. Plain POSIX, no Qt.
class PathInFolder {
public:
    // For `folder` AT_FDCWD and a path the system takes whole, nothing is opened.
    PathInFolder(int folder, const char* path);
    ~PathInFolder();
    PathInFolder(const PathInFolder&) = delete;
    PathInFolder& operator=(const PathInFolder&) = delete;

    // The folder to use with name(); -1 (errno set) when the walk to it failed.
    int folder() const { return folder_; }
    const char* name() const { return name_; }

private:
    int folder_;
    const char* name_;
    bool opened_ = false;
};
