#include "DescriptorWait.h"

#include <poll.h>

#include <cerrno>
#include <cstddef>

std::vector<bool> WaitForReadable(const std::vector<int>& descriptors, int milliseconds) {
    std::vector<pollfd> waits;
    waits.reserve(descriptors.size());
    for (const int fd : descriptors) waits.push_back({fd, POLLIN, 0});
    const int ready = ::poll(waits.data(), waits.size(), milliseconds);
    // Short of memory, say: every descriptor is to be looked at, each by its own means.
    if (ready < 0 && errno != EINTR) return std::vector<bool>(descriptors.size(), true);
    std::vector<bool> readable(descriptors.size(), false);
    for (std::size_t i = 0; ready > 0 && i < waits.size(); ++i) readable[i] = waits[i].revents != 0;
    return readable;
}
