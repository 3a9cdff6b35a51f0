// The node pools; see nodepool.h.
#include "omf/nodepool.h"

#include <cstddef>
#include <new>

#include "core/breaks.h"
#include "platform/platform.h"

namespace {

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

// Every pool, made at once: asked for with every node a scan makes, so
// one guard to pass, not one for each pool.
struct Pools {
  Pool<ModuleNode> entries{ENTRIES, "memory allocation error (newmod)"};
  Pool<NameNode> lnkheads{LNKHEADS, "memory allocation error (sentinel lnklist)", true};
  Pool<NameNode> symheads{SYMHEADS, "memory allocation error (sentinel symlist)", true};
  Pool<NameNode> lnknames{LNKNAMES, "memory allocation error (newlnk)"};
  Pool<NameNode> symbols{SYMBOLS, "memory allocation error (newsym)"};
  Pool<CommentNode> comheads{COMHEADS, "memory allocation error (sentinel comlist)", true};
  Pool<CommentNode> comments{COMMENTS, "memory allocation error (newcom)"};
};

Pools& pools() {
  static auto* p = new Pools;
  return *p;
}

Pool<ModuleNode>& entries() { return pools().entries; }

// The name pools, by their ids.
Pool<NameNode>& names(uint8_t id) {
  Pools& p = pools();
  switch (id) {
    case LNKHEADS:
      return p.lnkheads;
    case SYMHEADS:
      return p.symheads;
    case LNKNAMES:
      return p.lnknames;
    default:
      return p.symbols;
  }
}

Pool<CommentNode>& comments(uint8_t id) {
  Pools& p = pools();
  return id == COMHEADS ? p.comheads : p.comments;
}

}  // namespace

ModuleNode* takeentry() { return entries().take(); }
NameNode* takename(uint8_t kind) { return names(kind).take(); }
CommentNode* takecomment(uint8_t kind) { return comments(kind).take(); }

void release(ModuleNode* m) {
  if (m->pool == 0)
    delete m;
  else
    entries().give(m);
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
