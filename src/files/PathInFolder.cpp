/*
 * Turns an over-long path into an open parent folder and a last name that points into the caller's
 * string, which must therefore outlive the object.
 */
#include "PathInFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

PathInFolder::PathInFolder(int folder, const char* path) : folder_(folder), name_(path) {
    if (folder != AT_FDCWD || std::strlen(path) < PATH_MAX) return;
    const char* lastSlash = std::strrchr(path, '/');
    name_ = lastSlash[1] ? lastSlash + 1 : ".";  // a folder's path may end in a separator
    opened_ = true;
    folder_ = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const char* from = path; folder_ >= 0 && from < lastSlash;) {
        const char* end = std::strchr(from, '/');
        const std::string component(from, size_t(end - from));
        from = end + 1;
        // A leading or doubled slash gives an empty component: of "/a//b/" only "a" and "b" are
        // opened.
        if (component.empty()) continue;
        const int next = ::openat(folder_, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder_);
        // A failed step stores -1, which ends the walk and leaves the destructor nothing to close.
        folder_ = next;
    }
}

PathInFolder::~PathInFolder() {
    if (opened_ && folder_ >= 0) ::close(folder_);
}
