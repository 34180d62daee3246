#include "FolderEvents.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

FolderEvents::FolderEvents(const QString& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // Written and closed, moved in, or a folder made in it (its files are found by a scan).
    if (::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderEvents::~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderEvents::drain() {
    alignas(inotify_event) char events[16 * 1024];
    while (fd_ >= 0 && ::read(fd_, events, sizeof events) > 0) {
    }
}
