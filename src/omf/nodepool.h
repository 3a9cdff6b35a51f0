// The pools that the catalogue's entries and list nodes come from: a block
// of many at a time rather than one allocation each. Nodes given back are
// kept for reuse; once every node of a pool is back, its memory goes back
// to the system, so a program that makes and releases catalogues again and
// again (tests, fuzzing) stays flat. Nodes made with new by anyone else
// (pool 0) are deleted when released. Taking a node is inline: a scan
// takes several for every module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "omf/catalogue.h"

// The kinds of node, each with a pool of its own, named by the message that
// a failure to get memory for it gives.
enum : uint8_t { ENTRIES = 1, LNKHEADS, SYMHEADS, COMHEADS, LNKNAMES, SYMBOLS, COMMENTS };

namespace nodepool {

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
    if ((current_ == nullptr || REGION - current_->used < size) && !newregion()) return nullptr;
    void* cell = reinterpret_cast<char*>(current_) + current_->used;
    current_->used += size;
    ++current_->cells;
    return cell;
  }

  // A cell that its pool will not hand out again.
  void drop(void* cell);

 private:
  // A fresh region to carve from; false when the host has no memory.
  bool newregion();

  struct alignas(16) Header {
    size_t used;   // bytes carved from the region, the header's included
    size_t cells;  // carved cells not yet dropped
  };
  Header* current_ = nullptr;  // the region cells are carved from
};

// Nodes of one kind.
//
// A pool of list sentinels hands out cells of HEADSIZE bytes only: a
// sentinel is never more than its link and its pool id, the leading fields
// of every node, and is only ever used through them.
constexpr size_t HEADSIZE = 16;
static_assert(offsetof(NameNode, pool) < HEADSIZE && offsetof(CommentNode, pool) < HEADSIZE);

template <typename Node>
class Pool {
 public:
  Pool(Arena& arena, uint8_t id, const char* text, bool heads = false)
      : arena_(arena), id_(id), text_(text), cell_(heads ? HEADSIZE : sizeof(Node)) {}

  Node* take() {
    Node* n = free_;
    if (n != nullptr) {
      free_ = n->next;
    } else if (first_ == nullptr) {
      n = firstblock();
    } else if (used_ == size_) {
      // The nodes after the first block come from the shared arena.
      n = static_cast<Node*>(arena_.take(cell_));
      if (n == nullptr) outofmemory();
    } else {
      n = reinterpret_cast<Node*>(first_ + used_++ * cell_);
    }
    if (cell_ == sizeof(Node)) *n = Node{};
    n->next = nullptr;
    n->pool = id_;
    ++live_;
    return n;
  }

  void give(Node* n);

 private:
  // The first block is a small one of its own, enough for a small
  // catalogue; its first node is handed out.
  Node* firstblock();
  void release();
  [[noreturn]] void outofmemory() const;

  static constexpr size_t FIRST = 64;  // nodes of the first block

  Arena& arena_;
  const uint8_t id_;
  const char* const text_;
  const size_t cell_;      // bytes of one node
  char* first_ = nullptr;  // the first block
  size_t size_ = 0;        // cells in it
  size_t used_ = 0;        // of them handed out
  Node* free_ = nullptr;
  size_t live_ = 0;
};

// Every pool and their arena, made at once: asked for with every node a
// scan makes, so one guard to pass, not one for each pool.
struct Pools {
  Arena arena;
  Pool<ModuleNode> entries{arena, ENTRIES, "memory allocation error (newmod)"};
  Pool<NameNode> lnkheads{arena, LNKHEADS, "memory allocation error (sentinel lnklist)", true};
  Pool<NameNode> symheads{arena, SYMHEADS, "memory allocation error (sentinel symlist)", true};
  Pool<NameNode> lnknames{arena, LNKNAMES, "memory allocation error (newlnk)"};
  Pool<NameNode> symbols{arena, SYMBOLS, "memory allocation error (newsym)"};
  Pool<CommentNode> comheads{arena, COMHEADS, "memory allocation error (sentinel comlist)", true};
  Pool<CommentNode> comments{arena, COMMENTS, "memory allocation error (newcom)"};
};

inline Pools& pools() {
  static auto* p = new Pools;
  return *p;
}

// The name pools, by their ids.
inline Pool<NameNode>& names(uint8_t id) {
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

inline Pool<CommentNode>& comments(uint8_t id) {
  Pools& p = pools();
  return id == COMHEADS ? p.comheads : p.comments;
}

}  // namespace nodepool

// A cleared node of the kind from its pool (a list sentinel: its link and
// pool only). Ends the program through fatal() with the pool's message when
// memory runs out.
inline ModuleNode* takeentry() { return nodepool::pools().entries.take(); }
inline NameNode* takename(uint8_t kind) { return nodepool::names(kind).take(); }
inline CommentNode* takecomment(uint8_t kind) { return nodepool::comments(kind).take(); }
// Gives a node back to its pool, or deletes one made with new.
void release(ModuleNode* m);
void release(NameNode* n);
void release(CommentNode* c);
