// The module catalogue's linked lists and the order index behind them.
//
// Everything that walks the catalogue walks the plain `next` lists. The
// index only finds, in O(log n), the entry after which a new one belongs:
// it is keyed by (name, insertion stamp), and since every insertion gets a
// stamp larger than all before it, the new key lands after all equal names,
// which is exactly where a walk from the head would link it.
#include "omf/catalogue.h"

#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>

#include "core/breaks.h"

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
  std::map<CatKey, ModuleNode*> order;
};

// Equal names stay in arrival order: an insertion hinted at the upper
// bound of its name goes after all elements of that name.
struct SymIndex {
  std::multimap<std::string, NameNode*> order;
};

namespace {

// Stamps are global, not per head, so that entries moved from one catalogue
// into another still get a stamp above every entry already there.
uint64_t lastseq = 0;

template <typename Node>
void freelist(Node* sentinel) {
  while (sentinel != nullptr) {
    Node* next = sentinel->next;
    delete sentinel;
    sentinel = next;
  }
}

// Symbols arrive for one entry at a time (the current module), so only the
// latest entry that needed a symbol index keeps one.
ModuleNode* symindexed = nullptr;

void dropsymindex(ModuleNode* m) {
  delete m->symindex;
  m->symindex = nullptr;
  if (symindexed == m) symindexed = nullptr;
}

// The entry and everything it owns: the sentinels and all list elements.
void freeentry(ModuleNode* m) {
  dropsymindex(m);
  freelist(m->lnklist);
  freelist(m->symlist);
  freelist(m->comlist);
  delete m;
}

}  // namespace

ModuleNode* newentry() {
  ModuleNode* m = new (std::nothrow) ModuleNode{};
  if (m == nullptr) fatal("memory allocation error (newmod)");
  m->lnklist = new (std::nothrow) NameNode{};
  if (m->lnklist == nullptr) fatal("memory allocation error (sentinel lnklist)");
  m->symlist = new (std::nothrow) NameNode{};
  if (m->symlist == nullptr) fatal("memory allocation error (sentinel symlist)");
  m->comlist = new (std::nothrow) CommentNode{};
  if (m->comlist == nullptr) fatal("memory allocation error (sentinel comlist)");
  m->lnktail = m->lnklist;
  m->symtail = m->symlist;
  m->comtail = m->comlist;
  return m;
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
  freeentry(head);
}

void catinsert(ModuleNode* head, ModuleNode* m) {
  m->seq = ++lastseq;
  ModuleNode* prev = head;
  auto& order = head->index->order;
  try {
    auto placed = order.emplace(CatKey{m->name, m->seq}, m).first;
    if (placed != order.begin()) prev = std::prev(placed)->second;
    // Map nodes never move, so the key's address identifies the entry's
    // place for catunlink, even if its name were changed meanwhile.
    m->slot = &placed->first;
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
  m->next = prev->next;
  prev->next = m;
}

ModuleNode* catunlink(ModuleNode* head, ModuleNode* prev) {
  ModuleNode* m = prev->next;
  if (m == nullptr) return nullptr;
  prev->next = m->next;
  m->next = nullptr;
  auto& order = head->index->order;
  auto found = order.find(*m->slot);
  if (found != order.end() && found->second == m) order.erase(found);
  m->slot = nullptr;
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

namespace {

// Appends n to the list headed by sentinel list, whose last element is
// remembered in last once known.
template <typename Node>
void append(Node* list, Node*& last, Node* n) {
  Node* tail = last != nullptr ? last : list;
  while (tail->next != nullptr) tail = tail->next;
  n->next = nullptr;
  tail->next = n;
  last = n;
}

}  // namespace

void lnkappend(ModuleNode* m, NameNode* n) { append(m->lnklist, m->lnktail, n); }

void comappend(ModuleNode* m, CommentNode* c) { append(m->comlist, m->comtail, c); }

void syminsert(ModuleNode* m, NameNode* n) {
  NameNode* tail = m->symtail != nullptr ? m->symtail : m->symlist;
  while (tail->next != nullptr) tail = tail->next;
  // Compilers mostly emit publics in ascending order: then the new name
  // belongs at the end and no index is needed.
  bool last = tail == m->symlist || std::strcmp(tail->name, n->name) <= 0;
  if (last && m->symindex == nullptr) {
    n->next = nullptr;
    tail->next = n;
    m->symtail = n;
    return;
  }
  try {
    if (m->symindex == nullptr) {
      if (symindexed != nullptr) dropsymindex(symindexed);
      m->symindex = new SymIndex;
      symindexed = m;
      auto& order = m->symindex->order;
      for (NameNode* e = m->symlist->next; e != nullptr; e = e->next)
        order.emplace_hint(order.end(), e->name, e);
    }
    auto& order = m->symindex->order;
    auto after = order.upper_bound(n->name);
    NameNode* prev = after == order.begin() ? m->symlist : std::prev(after)->second;
    order.emplace_hint(after, n->name, n);
    n->next = prev->next;
    prev->next = n;
    m->symtail = n->next == nullptr ? n : tail;
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error (newsym)");
  }
}
