// The node pools; see nodepool.h.
#include "omf/nodepool.h"

#include <new>

#include "core/breaks.h"
#include "platform/platform.h"

namespace nodepool {

bool Arena::newregion() {
  // The region replaced here needs no record: drop finds it again from the address of its cells.
  void* base = dos::bulkmemory(REGION);
  if (base == nullptr) return false;
  current_ = static_cast<Header*>(base);
  current_->used = sizeof(Header);
  current_->cells = 0;
  return true;
}

void Arena::drop(void* cell) {
  // Regions are aligned to their 2 MB size, so clearing the low 21 bits of a cell's address gives
  // its header.
  auto* h = reinterpret_cast<Header*>(reinterpret_cast<uintptr_t>(cell) & ~uintptr_t(REGION - 1));
  if (--h->cells != 0) return;
  // Otherwise take would go on carving from memory already freed.
  if (h == current_) current_ = nullptr;
  dos::freebulkmemory(h, REGION);
}

template <typename Node>
Node* Pool<Node>::firstblock() {
  first_ = reinterpret_cast<char*>(new (std::nothrow) Node[FIRST]);
  if (first_ == nullptr) outofmemory();
  // Sentinel cells are 16 bytes, so their block holds more than FIRST: 48-byte nodes would give 64
  // * 48 / 16 = 192.
  size_ = FIRST * sizeof(Node) / cell_;
  used_ = 1;
  return reinterpret_cast<Node*>(first_);
}

template <typename Node>
void Pool<Node>::outofmemory() const {
  fatal(text_);
}

template <typename Node>
void Pool<Node>::give(Node* n) {
  n->next = free_;
  free_ = n;
  // With no node out, the free list holds every cell handed out, so release can find them all
  // there.
  if (--live_ == 0) release();
}

template <typename Node>
void Pool<Node>::release() {
  const uintptr_t start = reinterpret_cast<uintptr_t>(first_);
  const uintptr_t end = start + FIRST * sizeof(Node);
  for (Node* n = free_; n != nullptr;) {
    // Read first, since drop may free the region n lies in.
    Node* next = n->next;
    const uintptr_t at = reinterpret_cast<uintptr_t>(n);
    if (at < start || at >= end) arena_.drop(n);
    n = next;
  }
  delete[] reinterpret_cast<Node*>(first_);
  first_ = nullptr;
  free_ = nullptr;
  size_ = used_ = 0;
}

// The member templates are defined in this file, so other files link against these instantiations.
template class Pool<ModuleNode>;
template class Pool<NameNode>;
template class Pool<CommentNode>;

}  // namespace nodepool

void release(ModuleNode* m) {
  if (m->pool == 0)
    delete m;
  else
    nodepool::pools().entries.give(m);
}

void release(NameNode* n) {
  if (n->pool == 0)
    delete n;
  else
    nodepool::names(n->pool).give(n);
}

void release(CommentNode* c) {
  if (c->pool == 0)
    delete c;
  else
    nodepool::comments(c->pool).give(c);
}
