// plant_links FOLDER TARGET READY_FILE: a hostile neighbour for the tests. Watches FOLDER
// and puts a symbolic link to TARGET at every name that appears in or disappears from it
// (and tries the same inside every new sub-folder), until it is killed. Touches READY_FILE
// once it watches.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    const char* target = argv[2];
    const int watch = ::inotify_init1(0);
    if (watch < 0 || ::inotify_add_watch(
                         watch, folder.c_str(),
                         IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        return 1;
    if (FILE* ready = std::fopen(argv[3], "w")) std::fclose(ready);
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0) return 1;
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->len == 0) continue;
            const std::string name = folder + "/" + event->name;
            ::symlink(target, name.c_str());  // where the name is free again
            for (const char* inside : {"/result.avi", "/a.avi"})
                ::symlink(target, (name + inside).c_str());
        }
    }
}
