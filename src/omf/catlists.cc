// The lists of a catalogue entry: the new nodes of the detail parsers and
// the appending and sorted insertion of them. The parsers add to one entry
// at a time (the current module), so the tails of its lists and the order
// index of its symbols are kept for that one entry, not in every entry.
#include <cstring>
#include <iterator>
#include <map>
#include <memory_resource>
#include <new>
#include <string_view>

#include "core/breaks.h"
#include "omf/catalogue.h"
#include "omf/nodepool.h"

namespace {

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

}  // namespace

void releaselists(ModuleNode* m) {
  if (symindex().owner == m) {
    symindex().order.clear();
    symindex().owner = nullptr;
  }
  if (tailsrecord().entry == m) tailsrecord() = Tails{};
  freelist(m->lnklist);
  freelist(m->symlist);
  freelist(m->comlist);
}

NameNode* newlnkname() { return takename(LNKNAMES); }
NameNode* newsymbol() { return takename(SYMBOLS); }
CommentNode* newcomment() { return takecomment(COMMENTS); }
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
