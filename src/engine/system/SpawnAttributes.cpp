/*
 * Sets up spawn attributes with a full set of signals to reset and an empty mask, and frees them
 * with the object.
 */
#include "SpawnAttributes.h"

#include <signal.h>

SpawnAttributes::SpawnAttributes(short flags) {
    posix_spawnattr_init(&attributes_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    // posix_spawn ignores the set and the mask without these flags, so they join the caller's.
    posix_spawnattr_setflags(&attributes_,
                             short(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

SpawnAttributes::~SpawnAttributes() {
    posix_spawnattr_destroy(&attributes_);
}
