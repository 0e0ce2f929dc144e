#pragma once
#include <signal.h>
#include <spawn.h>

namespace studio {

// Spawn attributes under which a child starts as a fresh launch would: default
// handling for every signal and nothing blocked, whatever the calling thread has.
class CleanSpawnAttributes {
 public:
  CleanSpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~CleanSpawnAttributes() { posix_spawnattr_destroy(&attr_); }

  // The child also heads a process group of its own, so that it can be ended
  // together with everything it starts.
  void lead_new_process_group() {
    short flags = 0;
    posix_spawnattr_getflags(&attr_, &flags);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
  CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace studio
