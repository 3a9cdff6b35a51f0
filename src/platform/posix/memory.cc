// Memory for the many small records a run makes (the catalogue's nodes),
// straight from the host in regions aligned to a large page and marked for
// large pages where the host has them: a catalogue of tens of thousands of
// modules then costs a few page faults instead of thousands, each of which
// clears one small page.
#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

namespace dos {

namespace {

constexpr size_t LARGEPAGE = size_t(2) << 20;

}  // namespace

void* bulkmemory(size_t bytes) {
  if (bytes == 0 || bytes % LARGEPAGE != 0) return nullptr;
  // Over-asked by one large page so that an aligned start lies inside; the
  // unaligned ends are given back at once.
  const size_t asked = bytes + LARGEPAGE;
  void* got = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(got);
  const uintptr_t aligned = (start + LARGEPAGE - 1) & ~uintptr_t(LARGEPAGE - 1);
  if (aligned > start) ::munmap(got, aligned - start);
  const uintptr_t end = start + asked;
  if (end > aligned + bytes)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  void* region = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only a hint: without large pages the region works as well.
  ::madvise(region, bytes, MADV_HUGEPAGE);
#endif
  return region;
}

void freebulkmemory(void* region, size_t bytes) {
  if (region != nullptr) ::munmap(region, bytes);
}

}  // namespace dos
