// The program's own operator new and delete: a run makes tens of small
// blocks for every file it names (strings, the nodes of the name caches'
// maps, the parked streams' entries) and frees most of them soon after.
// The general allocator spends more on each of those than the rest of the
// file's work, and its heap, grown a small page at a time, costs a page
// fault for every few of them. Here small blocks come in sizes of 16 bytes
// from the platform's bulk memory, which fills large pages, and a freed
// block goes on a list of its size, from which the next block of that size
// is taken. Larger blocks, and every block when bulk memory fails, come
// from malloc.
//
// Linked into the program only: the program allocates on one thread, the
// test harness on several. Left out under the sanitizers, whose own
// allocator is what finds misused memory, and on Windows, where a console
// event's handler runs on a thread of its own.
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
#define MOXLAR_SYSTEM_HEAP
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOXLAR_SYSTEM_HEAP
#endif
#endif

#ifndef MOXLAR_SYSTEM_HEAP

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace {

constexpr size_t GRAIN = 16;    // the alignment operator new promises
constexpr size_t CLASSES = 64;  // block sizes of 16 to 1024 bytes
constexpr size_t LARGEST = GRAIN * CLASSES;
constexpr size_t REGION = size_t(2) << 20;

// Every block is preceded by GRAIN bytes that say where it came from: its
// size class, or 0 for malloc.
struct alignas(GRAIN) Head {
  size_t sizeclass;
};
static_assert(sizeof(Head) == GRAIN);

struct Free {
  Free* next;
};

struct Heap {
  Free* lists[CLASSES + 1];  // freed blocks by size class
  char* next;                // the unused rest of the current region
  char* end;
};

// Zero-initialized before any constructor runs, so that allocations made
// while the run-time starts find it ready.
Heap heap;

void* fromhost(size_t bytes) {
  if (bytes > ~size_t(0) - GRAIN) return nullptr;
  auto* h = static_cast<Head*>(std::malloc(GRAIN + bytes));
  if (h == nullptr) return nullptr;
  h->sizeclass = 0;
  return h + 1;
}

void* take(size_t bytes) {
  if (bytes > LARGEST) return fromhost(bytes);
  const size_t sizeclass = bytes == 0 ? 1 : (bytes + GRAIN - 1) / GRAIN;
  if (Free* f = heap.lists[sizeclass]) {
    heap.lists[sizeclass] = f->next;
    return f;
  }
  const size_t cell = GRAIN + sizeclass * GRAIN;
  if (size_t(heap.end - heap.next) < cell) {
    auto* region = static_cast<char*>(dos::bulkmemory(REGION));
    if (region == nullptr) return fromhost(bytes);
    heap.next = region;
    heap.end = region + REGION;
  }
  auto* h = reinterpret_cast<Head*>(heap.next);
  heap.next += cell;
  h->sizeclass = sizeclass;
  return h + 1;
}

void give(void* p) {
  if (p == nullptr) return;
  Head* h = static_cast<Head*>(p) - 1;
  if (h->sizeclass == 0) {
    std::free(h);
    return;
  }
  auto* f = static_cast<Free*>(p);
  f->next = heap.lists[h->sizeclass];
  heap.lists[h->sizeclass] = f;
}

// What operator new does when no memory is left: asks the new handler, if
// one is set, to free some, and else throws.
void* takeorthrow(size_t bytes) {
  for (;;) {
    if (void* p = take(bytes)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* takeornull(size_t bytes) noexcept {
  try {
    return takeorthrow(bytes);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t bytes) { return takeorthrow(bytes); }
void* operator new[](size_t bytes) { return takeorthrow(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return takeornull(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return takeornull(bytes); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }

#endif
