// The module catalogue's entries and their order.
//
// Everything that walks the catalogue walks the plain `next` lists. The
// order is by (name, insertion stamp): every entry gets a stamp larger than
// all before it when it is inserted or appended, so an entry goes after
// all entries of equal name, which is exactly where a walk from the head
// would link it. A scan appends and sorts once at its end (catorder, by
// the radix sort of catsort.h); only catinsert, which puts one entry in its
// place at once, keeps an index (catindex.h), made the first time it is
// needed. Entries and list nodes come from the pools of nodepool.h; the
// lists of each entry are catlists.cc's.
#include "omf/catalogue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/breaks.h"
#include "omf/catindex.h"
#include "omf/catsort.h"
#include "omf/nodepool.h"
#include "omf/texttable.h"

namespace {

// Stamps are global, not per head, so that entries moved from one catalogue
// into another still get a stamp above every entry already there.
uint64_t lastseq = 0;

// The entry and everything it owns: the sentinels and all list elements.
void freeentry(ModuleNode* m) {
  releaselists(m);
  release(m);
}

ModuleNode* lastof(ModuleNode* head) {
  return head->index->last != nullptr ? head->index->last : head;
}

// The entries from m on have names in order, each not greater than the
// next: in stamp order, they are in the order a stable sort would give.
bool inorder(const ModuleNode* m) {
  for (; m->next != nullptr; m = m->next)
    if (std::strcmp(m->name, m->next->name) > 0) return false;
  return true;
}

// The index of catinsert no longer holds every entry in place: gone.
void dropindex(ModuleNode* head) { head->index->order.clear(); }

}  // namespace

ModuleNode* newentry() {
  ModuleNode* m = takeentry();
  m->srcfile = "";
  m->lnklist = takename(LNKHEADS);
  m->symlist = takename(SYMHEADS);
  m->comlist = takecomment(COMHEADS);
  return m;
}

const char* catpath(const char* path) {
  // The texts live in blocks of their own that are never freed nor moved;
  // the table holds views of them.
  struct Paths {
    TextTable<bool> known;
    char* room = nullptr;
    size_t left = 0;
  };
  static auto* paths = new Paths;
  static const char* last = nullptr;
  // Entries of one file come one after another.
  if (last != nullptr && std::strcmp(last, path) == 0) return last;
  const size_t size = std::strlen(path) + 1;
  try {
    if (paths->left < size) {
      constexpr size_t BLOCK = 16 * 1024;
      paths->left = std::max(size, BLOCK);
      paths->room = new char[paths->left];
    }
    // Copied where a new text goes, and kept there only when it is new.
    char* kept = paths->room;
    std::memcpy(kept, path, size);
    auto [found, fresh] = paths->known.emplace(std::string_view(kept, size - 1), true);
    if (fresh) {
      paths->room += size;
      paths->left -= size;
    }
    last = found->text;
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
  return last;
}

ModuleNode* newcatalogue(const char* text) {
  ModuleNode* head = new (std::nothrow) ModuleNode{};
  if (head == nullptr) fatal(text);
  head->index = new (std::nothrow) CatIndex;
  if (head->index == nullptr) fatal(text);
  return head;
}

void freecatalogue(ModuleNode* head) {
  if (head == nullptr) return;
  ModuleNode* m = head->next;
  while (m != nullptr) {
    ModuleNode* next = m->next;
    freeentry(m);
    m = next;
  }
  delete head->index;
  head->index = nullptr;
  freeentry(head);
}

void catappend(ModuleNode* head, ModuleNode* m) {
  dropindex(head);
  m->seq = ++lastseq;
  m->next = nullptr;
  lastof(head)->next = m;
  head->index->last = m;
}

void catmove(ModuleNode* to, ModuleNode* from) {
  while (from->next != nullptr) catappend(to, catunlink(from, from));
}

void catorder(ModuleNode* head) {
  CatIndex& ix = *head->index;
  if (ix.placed == ix.last) return;
  ModuleNode* placed = ix.placed != nullptr ? ix.placed : head;
  // Appended entries whose names already stand in order (one object's, or
  // those of files named in order) need no sort: they are merged as they
  // are linked.
  if (inorder(placed->next)) {
    ModuleNode* m = placed->next;
    placed->next = nullptr;
    ModuleNode* prev = head;
    if (placed != head && std::strcmp(placed->name, m->name) <= 0) prev = placed;
    while (m != nullptr) {
      ModuleNode* next = m->next;
      while (prev->next != nullptr && std::strcmp(prev->next->name, m->name) <= 0)
        prev = prev->next;
      m->next = prev->next;
      prev->next = m;
      prev = m;
      m = next;
    }
    ix.last = prev->next == nullptr ? prev : placed;
    ix.placed = ix.last;
    return;
  }
  // Kept from one scan to the next.
  static auto* arrived = new std::vector<Arrival>;
  arrived->clear();
  try {
    for (ModuleNode* m = placed->next; m != nullptr; m = m->next) arrived->push_back(arrival(m));
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
  // Appended entries stand in the order of their stamps, which catappend
  // gives them as it links them at the end: what the radix sort needs.
  sortarrivals(*arrived);
  placed->next = nullptr;
  // Merged into the entries already in place, which all have smaller
  // stamps: each goes after every one of them whose name is not greater.
  // Appended entries that all sort after them need no walk at all.
  ModuleNode* prev = head;
  if (placed != head && std::strcmp(placed->name, arrived->front().m->name) <= 0) prev = placed;
  // The entries are visited in name order, all over memory: each is asked
  // for a little ahead of its turn.
  constexpr size_t AHEAD = 8;
  const size_t count = arrived->size();
  for (size_t i = 0; i < count; ++i) {
    if (i + AHEAD < count) __builtin_prefetch((*arrived)[i + AHEAD].m, 1);
    ModuleNode* m = (*arrived)[i].m;
    while (prev->next != nullptr && std::strcmp(prev->next->name, m->name) <= 0) prev = prev->next;
    m->next = prev->next;
    prev->next = m;
    prev = m;
  }
  // Entries in place that sort after the last one appended stay last.
  ix.last = prev->next == nullptr ? prev : placed;
  ix.placed = ix.last;
}

void catinsert(ModuleNode* head, ModuleNode* m) {
  catorder(head);
  CatIndex& ix = *head->index;
  try {
    ix.make(head);
    m->seq = ++lastseq;
    ModuleNode* prev = ix.place(m);
    if (prev == nullptr) prev = head;
    m->next = prev->next;
    prev->next = m;
    if (m->next == nullptr) ix.last = ix.placed = m;
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
}

ModuleNode* catunlink(ModuleNode* head, ModuleNode* prev) {
  ModuleNode* m = prev->next;
  if (m == nullptr) return nullptr;
  prev->next = m->next;
  m->next = nullptr;
  CatIndex& ix = *head->index;
  ModuleNode* before = prev == head ? nullptr : prev;
  if (ix.last == m) ix.last = before;
  if (ix.placed == m) ix.placed = before;
  ix.erase(m);
  return m;
}

void catdiscard(ModuleNode* m) {
  if (m != nullptr) freeentry(m);
}

bool catbefore(const ModuleNode* a, const ModuleNode* b) {
  int cmp = std::strcmp(a->name, b->name);
  if (cmp != 0) return cmp < 0;
  return a->seq < b->seq;
}
