// Memory for the many small records a run makes (the catalogue's nodes),
// straight from the host. VirtualAlloc aligns regions to 64 KiB only, and
// a region cannot be given back in part: so one large page more is asked
// for, the aligned start inside it is handed out, and the region's own
// start is remembered to give it back.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/windows/win.h"

namespace dos {

namespace {

constexpr size_t LARGEPAGE = size_t(2) << 20;

std::mutex g_lock;

std::unordered_map<uintptr_t, void*>& starts() {
  static auto* all = new std::unordered_map<uintptr_t, void*>;
  return *all;
}

}  // namespace

void* bulkmemory(size_t bytes) {
  if (bytes == 0 || bytes % LARGEPAGE != 0) return nullptr;
  // Committed pages are zero, and take memory only once touched.
  void* got = ::VirtualAlloc(nullptr, bytes + LARGEPAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (got == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(got);
  const uintptr_t aligned = (start + LARGEPAGE - 1) & ~uintptr_t(LARGEPAGE - 1);
  try {
    std::lock_guard<std::mutex> hold(g_lock);
    starts()[aligned] = got;
  } catch (...) {
    ::VirtualFree(got, 0, MEM_RELEASE);
    return nullptr;
  }
  return reinterpret_cast<void*>(aligned);
}

void freebulkmemory(void* region, size_t) {
  if (region == nullptr) return;
  void* got = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = starts().find(reinterpret_cast<uintptr_t>(region));
    if (found == starts().end()) return;
    got = found->second;
    starts().erase(found);
  }
  ::VirtualFree(got, 0, MEM_RELEASE);
}

}  // namespace dos
