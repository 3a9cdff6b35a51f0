// The module catalogue: one ModuleNode per module read, kept sorted by name,
// each with its comment, segment/group name and public symbol lists.
//
// The lists are plain linked records as the program has always used them;
// each catalogue head also carries an index so that a sorted insertion costs
// O(log n) instead of a walk from the head, while the resulting order is
// exactly that of the walk: ascending byte-wise, a new entry after all
// entries of equal name.
#pragma once

#include <cstdint>

#include "core/state.h"  // PATHSIZE

constexpr int NAMESIZE = 32;     // characters of a module, segment or symbol name
constexpr int COMMENTSIZE = 80;  // stored characters of one comment

struct NameNode {
  NameNode* next;
  char name[NAMESIZE + 1];
};

struct CommentNode {
  CommentNode* next;
  char text[COMMENTSIZE + 1];
};

struct CatIndex;  // the order index of a catalogue head (catalogue.cc)
struct CatKey;    // an entry's key in that index (catalogue.cc)
struct SymIndex;  // the order index of an entry's symbol list (catalogue.cc)

struct ModuleNode {
  ModuleNode* next;
  char name[NAMESIZE + 1];
  char srcfile[PATHSIZE + 1];
  NameNode* lnklist;
  NameNode* symlist;
  CommentNode* comlist;
  uint32_t size;
  int32_t offset;
  // Bookkeeping of the fast insertions, not part of the catalogue proper.
  CatIndex* index;       // heads only: the order index of this catalogue
  const CatKey* slot;    // entries: their key in their head's index
  uint64_t seq;          // entries: insertion stamp; orders equal names
  NameNode* lnktail;     // entries: last element of lnklist (for appending)
  CommentNode* comtail;  // entries: last element of comlist
  NameNode* symtail;     // entries: last element of symlist
  SymIndex* symindex;    // entries: order index of symlist, made when a
                         // symbol first arrives out of order
};

// A new, empty catalogue head. Ends the program through fatal(text) when
// memory runs out.
ModuleNode* newcatalogue(const char* text);
// A new entry, in no catalogue yet: empty name, lists that hold only their
// sentinels, size and offset 0. Ends the program through fatal() when
// memory runs out.
ModuleNode* newentry();
// Releases a head made by newcatalogue, its index, and every entry still
// linked under it with all their list elements.
void freecatalogue(ModuleNode* head);

// Links entry m into the catalogue under head after every entry whose name
// compares less than or equal to m->name.
void catinsert(ModuleNode* head, ModuleNode* m);
// Unlinks prev->next from the catalogue under head and returns it.
ModuleNode* catunlink(ModuleNode* head, ModuleNode* prev);
// Releases an entry taken out of a catalogue, with its sentinels and list
// elements: nothing else refers to them.
void catdiscard(ModuleNode* m);
// True when a comes before b in catalogue order (name, then insertion).
bool catbefore(const ModuleNode* a, const ModuleNode* b);

// List helpers of the detail parsers: append at the end of lnklist/comlist;
// insert into symlist after every element whose name is <= n->name (in
// O(log n) also when the symbols come in no order).
void lnkappend(ModuleNode* m, NameNode* n);
void comappend(ModuleNode* m, CommentNode* c);
void syminsert(ModuleNode* m, NameNode* n);
