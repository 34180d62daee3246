#pragma once

#include <spawn.h>

// posix_spawn's attributes for a child that starts clean: every signal handled by default
// and none blocked, whatever this process inherited from whoever started it. `flags` adds
// to that (POSIX_SPAWN_SETSID: a session of its own).
class SpawnAttributes {
public:
    explicit SpawnAttributes(short flags = 0);
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};
