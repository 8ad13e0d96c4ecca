// Named temporary files, for removal from a signal handler.
#include "matfile/temporary_names.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace matfile {

namespace {

// A converter has one output open at a time; a few more slots let a caller
// write several files at once.
constexpr int kSlots = 8;

enum SlotState : int { kFree, kFilling, kArmed };

struct Slot {
  std::atomic<int> state{kFree};
  int dir_fd = -1;
  char name[NAME_MAX + 1] = {};
};

// Lock-free atomics are what a signal handler may read.
static_assert(std::atomic<int>::is_always_lock_free);

Slot slots[kSlots];

}  // namespace

int remember_temporary_name(int dir_fd, const char *name) {
  const size_t n = std::strlen(name);
  if (n > NAME_MAX) return -1;
  for (int k = 0; k < kSlots; k++) {
    int expected = kFree;
    if (!slots[k].state.compare_exchange_strong(expected, kFilling)) continue;
    slots[k].dir_fd = dir_fd;
    std::memcpy(slots[k].name, name, n + 1);
    slots[k].state.store(kArmed);  // a handler sees the whole name or none
    return k;
  }
  return -1;
}

void forget_temporary_name(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree);
}

void remove_temporary_files() {
  const int e = errno;  // a handler that returns leaves errno as it was
  for (Slot &s : slots)
    if (s.state.load() == kArmed) unlinkat(s.dir_fd, s.name, 0);
  errno = e;
}

}  // namespace matfile
