// The module catalogue's linked lists, the pools their nodes come from, and
// the order behind them.
//
// Everything that walks the catalogue walks the plain `next` lists. The
// order is by (name, insertion stamp): every entry gets a stamp larger than
// all before it when it is inserted or appended, so an entry goes after
// all entries of equal name, which is exactly where a walk from the head
// would link it. A scan appends and sorts once at its end (catorder); only
// catinsert, which puts one entry in its place at once, keeps an index,
// made the first time it is needed.
#include "omf/catalogue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/breaks.h"
#include "platform/platform.h"

// An entry's place in its head's index: its name, then its stamp.
struct CatKey {
  std::string name;
  uint64_t seq;
  bool operator<(const CatKey& other) const {
    int cmp = name.compare(other.name);
    return cmp != 0 ? cmp < 0 : seq < other.seq;
  }
};

struct CatIndex {
  ModuleNode* last = nullptr;    // the last entry of the list (null: the head)
  ModuleNode* placed = nullptr;  // the last entry in its place (null: the head);
                                 // the ones after it were appended
  // Made by catinsert: every entry, in list order, while not empty.
  std::map<CatKey, ModuleNode*> order;
};

namespace {

// Stamps are global, not per head, so that entries moved from one catalogue
// into another still get a stamp above every entry already there.
uint64_t lastseq = 0;

// The nodes of the pools beyond their first blocks: cells carved one after
// another from large regions of the host's bulk memory that all pools
// share. The nodes that a scan makes for one module (its entry, sentinels,
// comments, names and symbols) then lie together, so a report that visits
// the modules in name order, not in the order they were read, finds each
// module's nodes in a few neighbouring cache lines instead of one in every
// pool; and a big catalogue fills a few large pages. Each region counts its
// cells still with a pool in a header at its start (regions are aligned to
// their size), and goes back to the host when none is left.
class Arena {
 public:
  static constexpr size_t REGION = size_t(2) << 20;

  // A cell of size bytes (a multiple of 8); null when the host has no
  // memory.
  void* take(size_t size) {
    if (current_ == nullptr || REGION - current_->used < size) {
      void* base = dos::bulkmemory(REGION);
      if (base == nullptr) return nullptr;
      current_ = static_cast<Header*>(base);
      current_->used = sizeof(Header);
      current_->cells = 0;
    }
    void* cell = reinterpret_cast<char*>(current_) + current_->used;
    current_->used += size;
    ++current_->cells;
    return cell;
  }

  // A cell that its pool will not hand out again.
  void drop(void* cell) {
    auto* h = reinterpret_cast<Header*>(reinterpret_cast<uintptr_t>(cell) & ~uintptr_t(REGION - 1));
    if (--h->cells != 0) return;
    if (h == current_) current_ = nullptr;
    dos::freebulkmemory(h, REGION);
  }

 private:
  struct alignas(16) Header {
    size_t used;   // bytes carved from the region, the header's included
    size_t cells;  // carved cells not yet dropped
  };
  Header* current_ = nullptr;  // the region cells are carved from
};

Arena& arena() {
  static auto* a = new Arena;
  return *a;
}

// Nodes of one kind. Each kind has its own pool, named by the message that
// a failure to get memory for it gives. Nodes given back are kept for
// reuse; once every node of a pool is back, its memory goes back to the
// system, so a program that makes and releases catalogues again and again
// (tests, fuzzing) stays flat.
//
// A pool of list sentinels hands out cells of HEADSIZE bytes only: a
// sentinel is never more than its link and its pool id, the leading fields
// of every node, and is only ever used through them.
constexpr size_t HEADSIZE = 16;
static_assert(offsetof(NameNode, pool) < HEADSIZE && offsetof(CommentNode, pool) < HEADSIZE);

template <typename Node>
class Pool {
 public:
  Pool(uint8_t id, const char* text, bool heads = false)
      : id_(id), text_(text), cell_(heads ? HEADSIZE : sizeof(Node)) {}

  Node* take() {
    Node* n = free_;
    if (n != nullptr) {
      free_ = n->next;
    } else if (first_ == nullptr || used_ == size_) {
      n = grow();
    } else {
      n = reinterpret_cast<Node*>(first_ + used_++ * cell_);
    }
    if (cell_ == sizeof(Node)) *n = Node{};
    n->next = nullptr;
    n->pool = id_;
    ++live_;
    return n;
  }

  void give(Node* n) {
    n->next = free_;
    free_ = n;
    if (--live_ == 0) release();
  }

 private:
  // The first block is a small one of its own, enough for a small
  // catalogue; the nodes after it come from the shared arena.
  Node* grow() {
    if (first_ == nullptr) {
      first_ = reinterpret_cast<char*>(new (std::nothrow) Node[FIRST]);
      if (first_ == nullptr) fatal(text_);
      size_ = FIRST * sizeof(Node) / cell_;
      used_ = 1;
      return reinterpret_cast<Node*>(first_);
    }
    void* cell = arena().take(cell_);
    if (cell == nullptr) fatal(text_);
    return static_cast<Node*>(cell);
  }

  void release() {
    const uintptr_t start = reinterpret_cast<uintptr_t>(first_);
    const uintptr_t end = start + FIRST * sizeof(Node);
    for (Node* n = free_; n != nullptr;) {
      Node* next = n->next;
      const uintptr_t at = reinterpret_cast<uintptr_t>(n);
      if (at < start || at >= end) arena().drop(n);
      n = next;
    }
    delete[] reinterpret_cast<Node*>(first_);
    first_ = nullptr;
    free_ = nullptr;
    size_ = used_ = 0;
  }

  static constexpr size_t FIRST = 64;  // nodes of the first block

  const uint8_t id_;
  const char* const text_;
  const size_t cell_;      // bytes of one node
  char* first_ = nullptr;  // the first block
  size_t size_ = 0;        // cells in it
  size_t used_ = 0;        // of them handed out
  Node* free_ = nullptr;
  size_t live_ = 0;
};

enum : uint8_t { ENTRIES = 1, LNKHEADS, SYMHEADS, COMHEADS, LNKNAMES, SYMBOLS, COMMENTS };

Pool<ModuleNode>& entries() {
  static auto* p = new Pool<ModuleNode>(ENTRIES, "memory allocation error (newmod)");
  return *p;
}

// The name pools, by their ids.
Pool<NameNode>& names(uint8_t id) {
  static auto* lnkheads =
      new Pool<NameNode>(LNKHEADS, "memory allocation error (sentinel lnklist)", true);
  static auto* symheads =
      new Pool<NameNode>(SYMHEADS, "memory allocation error (sentinel symlist)", true);
  static auto* lnknames = new Pool<NameNode>(LNKNAMES, "memory allocation error (newlnk)");
  static auto* symbols = new Pool<NameNode>(SYMBOLS, "memory allocation error (newsym)");
  switch (id) {
    case LNKHEADS:
      return *lnkheads;
    case SYMHEADS:
      return *symheads;
    case LNKNAMES:
      return *lnknames;
    default:
      return *symbols;
  }
}

Pool<CommentNode>& comments(uint8_t id) {
  static auto* heads =
      new Pool<CommentNode>(COMHEADS, "memory allocation error (sentinel comlist)", true);
  static auto* texts = new Pool<CommentNode>(COMMENTS, "memory allocation error (newcom)");
  return id == COMHEADS ? *heads : *texts;
}

void release(NameNode* n) {
  if (n->pool == 0)
    delete n;
  else
    names(n->pool).give(n);
}

void release(CommentNode* c) {
  if (c->pool == 0)
    delete c;
  else
    comments(c->pool).give(c);
}

template <typename Node>
void freelist(Node* sentinel) {
  while (sentinel != nullptr) {
    Node* next = sentinel->next;
    release(sentinel);
    sentinel = next;
  }
}

// The order index of one entry's symbol list: symbols mostly arrive in
// ascending order and need none, and they arrive for one entry at a time
// (the current module), so one index serves, for the latest entry that
// needed one. Its keys are the names in the nodes, which stay put while
// the nodes are in the list; its nodes come from a pool that it keeps
// from one entry to the next.
struct SymIndex {
  std::pmr::unsynchronized_pool_resource memory;
  std::pmr::multimap<std::string_view, NameNode*> order{&memory};
  ModuleNode* owner = nullptr;
};

SymIndex& symindex() {
  static auto* index = new SymIndex;
  return *index;
}

// Where the lists of one entry end. The detail parsers append to one entry
// at a time (the current module), so its tails are kept here rather than in
// every entry; an entry appended to after another has its lists walked once.
struct Tails {
  const ModuleNode* entry = nullptr;
  NameNode* lnk = nullptr;
  CommentNode* com = nullptr;
  NameNode* sym = nullptr;
};

Tails& tailsrecord() {
  static Tails t;
  return t;
}

template <typename Node>
Node* lastnode(Node* n) {
  while (n->next != nullptr) n = n->next;
  return n;
}

Tails& tails(ModuleNode* m) {
  Tails& t = tailsrecord();
  if (t.entry != m) t = Tails{m, lastnode(m->lnklist), lastnode(m->comlist), lastnode(m->symlist)};
  return t;
}

// The entry and everything it owns: the sentinels and all list elements.
void freeentry(ModuleNode* m) {
  if (symindex().owner == m) {
    symindex().order.clear();
    symindex().owner = nullptr;
  }
  if (tailsrecord().entry == m) tailsrecord() = Tails{};
  freelist(m->lnklist);
  freelist(m->symlist);
  freelist(m->comlist);
  if (m->pool == 0)
    delete m;
  else
    entries().give(m);
}

ModuleNode* lastof(ModuleNode* head) {
  return head->index->last != nullptr ? head->index->last : head;
}

// The index of catinsert no longer holds every entry in place: gone.
void dropindex(ModuleNode* head) { head->index->order.clear(); }

}  // namespace

ModuleNode* newentry() {
  ModuleNode* m = entries().take();
  m->srcfile = "";
  m->lnklist = names(LNKHEADS).take();
  m->symlist = names(SYMHEADS).take();
  m->comlist = comments(COMHEADS).take();
  return m;
}

const char* catpath(const char* path) {
  static auto* paths = new std::unordered_set<std::string>;
  static const char* last = nullptr;
  // Entries of one file come one after another.
  if (last != nullptr && std::strcmp(last, path) == 0) return last;
  try {
    last = paths->emplace(path).first->c_str();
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

namespace {

// An appended entry with the first bytes of its name, packed so that
// comparing the numbers compares those bytes as strcmp does: most
// comparisons of a sort are then settled without touching the entries,
// which lie all over memory.
struct Arrival {
  uint64_t high, low;
  ModuleNode* m;
};

uint64_t packed(const char* name, size_t& at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    v = v << 8 | c;
    if (c != 0) ++at;
  }
  return v;
}

Arrival arrival(ModuleNode* m) {
  size_t at = 0;
  const uint64_t high = packed(m->name, at);
  const uint64_t low = packed(m->name, at);
  return {high, low, m};
}

bool before(const Arrival& a, const Arrival& b) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  // The first 16 bytes are alike; a name that ends within them is equal
  // to the other.
  if ((a.low & 0xFF) != 0) {
    const int cmp = std::strcmp(a.m->name + 16, b.m->name + 16);
    if (cmp != 0) return cmp < 0;
  }
  return a.m->seq < b.m->seq;
}

// Sorts the arrivals as std::stable_sort with before would, given them in
// the order of their stamps: the packed first 16 bytes of the names by a
// radix sort, one pass per byte in which they differ (the sort keeps
// arrival order among equal keys, as the stamps do); then names that share
// all 16 bytes and go on beyond them, by what follows.
void sortarrivals(std::vector<Arrival>& items) {
  const size_t n = items.size();
  if (n < 2) return;
  // Kept from one scan to the next, like the arrivals.
  static auto* spare = new std::vector<Arrival>;
  static auto* counts = new std::vector<size_t>(16 * 256);
  try {
    spare->resize(n);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
  const auto byte = [](const Arrival& a, int k) {
    return static_cast<unsigned>((k < 8 ? a.low >> (8 * k) : a.high >> (8 * (k - 8))) & 0xFF);
  };
  std::fill(counts->begin(), counts->end(), 0);
  size_t* count = counts->data();
  for (const Arrival& a : items)
    for (int k = 0; k < 16; ++k) ++count[k * 256 + byte(a, k)];
  Arrival* from = items.data();
  Arrival* to = spare->data();
  for (int k = 0; k < 16; ++k) {
    size_t* c = count + k * 256;
    if (c[byte(from[0], k)] == n) continue;  // alike in this byte
    size_t at = 0;
    for (int b = 0; b < 256; ++b) {
      const size_t here = c[b];
      c[b] = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) to[c[byte(from[i], k)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && items[j].high == items[i].high && items[j].low == items[i].low) ++j;
    if (j - i > 1 && (items[i].low & 0xFF) != 0)
      std::stable_sort(items.begin() + long(i), items.begin() + long(j), before);
    i = j;
  }
}

}  // namespace

void catorder(ModuleNode* head) {
  CatIndex& ix = *head->index;
  if (ix.placed == ix.last) return;
  ModuleNode* placed = ix.placed != nullptr ? ix.placed : head;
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
    if (ix.order.empty())
      for (ModuleNode* e = head->next; e != nullptr; e = e->next)
        ix.order.emplace_hint(ix.order.end(), CatKey{e->name, e->seq}, e);
    m->seq = ++lastseq;
    ModuleNode* prev = head;
    auto placed = ix.order.emplace(CatKey{m->name, m->seq}, m).first;
    if (placed != ix.order.begin()) prev = std::prev(placed)->second;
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
  if (!ix.order.empty()) {
    auto found = ix.order.find(CatKey{m->name, m->seq});
    // A name changed since the entry was placed is found by its entry.
    if (found == ix.order.end() || found->second != m)
      found = std::find_if(ix.order.begin(), ix.order.end(),
                           [m](const auto& e) { return e.second == m; });
    if (found != ix.order.end()) ix.order.erase(found);
  }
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

NameNode* newlnkname() { return names(LNKNAMES).take(); }
NameNode* newsymbol() { return names(SYMBOLS).take(); }
CommentNode* newcomment() { return comments(COMMENTS).take(); }
void dropnode(NameNode* n) { release(n); }
void dropnode(CommentNode* c) { release(c); }

namespace {

// Appends n after the last element, whose place is remembered in tail.
template <typename Node>
void append(Node*& tail, Node* n) {
  tail = lastnode(tail);
  n->next = nullptr;
  tail->next = n;
  tail = n;
}

}  // namespace

void lnkappend(ModuleNode* m, NameNode* n) { append(tails(m).lnk, n); }

void comappend(ModuleNode* m, CommentNode* c) { append(tails(m).com, c); }

void syminsert(ModuleNode* m, NameNode* n) {
  NameNode*& tail = tails(m).sym;
  tail = lastnode(tail);
  SymIndex& ix = symindex();
  // Compilers mostly emit publics in ascending order: then the new name
  // belongs at the end and no index is needed.
  bool last = tail == m->symlist || std::strcmp(tail->name, n->name) <= 0;
  if (last && ix.owner != m) {
    n->next = nullptr;
    tail->next = n;
    tail = n;
    return;
  }
  try {
    if (ix.owner != m) {
      ix.order.clear();
      ix.owner = m;
      for (NameNode* e = m->symlist->next; e != nullptr; e = e->next)
        ix.order.emplace_hint(ix.order.end(), e->name, e);
    }
    // Equal names stay in arrival order: an insertion hinted at the upper
    // bound of its name goes after all elements of that name.
    auto after = ix.order.upper_bound(n->name);
    NameNode* prev = after == ix.order.begin() ? m->symlist : std::prev(after)->second;
    ix.order.emplace_hint(after, n->name, n);
    n->next = prev->next;
    prev->next = n;
    if (n->next == nullptr) tail = n;
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error (newsym)");
  }
}
