// The order of one catalogue, kept beside its head: where its list ends,
// how much of it is in its place, and the index by which catinsert puts one
// entry straight in its place. The index is by name and insertion stamp,
// the order of the catalogue; it is made the first time catinsert needs
// it and dropped whenever an entry is appended.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct ModuleNode;

// An entry's place in the index: its name, then its stamp.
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

  // Makes the index of the entries under head, all in their place, unless
  // it is made already.
  void make(ModuleNode* head);
  // Indexes entry m, stamped, and returns the entry it goes after (null:
  // the head).
  ModuleNode* place(ModuleNode* m);
  // Takes entry m out of the index, if it is in it.
  void erase(const ModuleNode* m);
};
