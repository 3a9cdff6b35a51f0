// The module catalogue: one ModuleNode per module read, kept sorted by name,
// each with its comment, segment/group name and public symbol lists.
//
// The lists are plain linked records as the program has always used them.
// The order is ascending byte-wise by name, equal names in the order in
// which their entries came. A scan appends its entries as they come and
// puts them in that order once, when the scan ends; an entry placed on its
// own goes straight to its place.
//
// The entries and list nodes that the catalogue makes come from pools of
// its own, a block of many at a time rather than one allocation each;
// nodes made with new by anyone else are accepted as well and deleted when
// their entry is released.
#pragma once

#include <cstdint>

#include "core/state.h"  // PATHSIZE

constexpr int NAMESIZE = 32;     // characters of a module, segment or symbol name
constexpr int COMMENTSIZE = 80;  // stored characters of one comment

// The link and the pool come first in both kinds of list node: a list's
// sentinel is made of them alone (its name or text is never used).
struct NameNode {
  NameNode* next;
  uint8_t pool;  // the pool it came from; 0: made with new
  // A symbol that equal ones of other modules may share (a COMDAT's): no
  // duplicate for the add step.
  bool shared;
  char name[NAMESIZE + 1];
};

struct CommentNode {
  CommentNode* next;
  uint8_t pool;  // the pool it came from; 0: made with new
  char text[COMMENTSIZE + 1];
};

struct CatIndex;  // the order of a catalogue head (catindex.h)

struct ModuleNode {
  ModuleNode* next;
  char name[NAMESIZE + 1];
  uint8_t pool;         // the pool it came from; 0: made with new
  uint32_t length;      // bytes from its THEADR to the end of its MODEND as
                        // the scan found them; 0: not known
  const char* srcfile;  // the file it was read from (never null; shared)
  NameNode* lnklist;
  NameNode* symlist;
  CommentNode* comlist;
  uint32_t size;
  int32_t offset;
  // Bookkeeping of the catalogue's order, not part of the catalogue proper.
  CatIndex* index;  // heads only: the order of this catalogue
  uint64_t seq;     // entries: insertion stamp; orders equal names
};

// A new, empty catalogue head. Ends the program through fatal(text) when
// memory runs out.
ModuleNode* newcatalogue(const char* text);
// A new entry, in no catalogue yet: empty name and file name, lists that
// hold only their sentinels, size and offset 0. Ends the program through
// fatal() when memory runs out.
ModuleNode* newentry();
// The file name that entries read from path share: one copy of each name
// for the run.
const char* catpath(const char* path);
// Releases a head made by newcatalogue, its index, and every entry still
// linked under it with all their list elements.
void freecatalogue(ModuleNode* head);

// Links entry m into the catalogue under head after every entry whose name
// compares less than or equal to m->name.
void catinsert(ModuleNode* head, ModuleNode* m);
// Links entry m at the end of the catalogue under head, to be put in its
// place by catorder: in the end it stands where catinsert would have put
// it now.
void catappend(ModuleNode* head, ModuleNode* m);
// Moves every entry of the catalogue under from to the end of the one
// under to, as catappend does, in from's order; from is left empty.
void catmove(ModuleNode* to, ModuleNode* from);
// Puts every appended entry of the catalogue under head in its place, with
// one sort of them and one walk of the catalogue.
void catorder(ModuleNode* head);
// Unlinks prev->next from the catalogue under head and returns it.
ModuleNode* catunlink(ModuleNode* head, ModuleNode* prev);
// Releases an entry taken out of a catalogue, with its sentinels and list
// elements: nothing else refers to them.
void catdiscard(ModuleNode* m);
// True when a comes before b in catalogue order (name, then insertion).
bool catbefore(const ModuleNode* a, const ModuleNode* b);

// Nodes for the detail parsers, from the catalogue's pools, each ending the
// program through fatal() with the message that names it when memory runs
// out; and the release of one that was never linked.
NameNode* newlnkname();
NameNode* newsymbol();
CommentNode* newcomment();
void dropnode(NameNode* n);
void dropnode(CommentNode* c);
// Releases the sentinels and list elements of entry m, which is being
// released itself.
void releaselists(ModuleNode* m);

// List helpers of the detail parsers: append at the end of lnklist/comlist;
// insert into symlist after every element whose name is <= n->name (in
// O(log n) also when the symbols come in no order).
void lnkappend(ModuleNode* m, NameNode* n);
void comappend(ModuleNode* m, CommentNode* c);
void syminsert(ModuleNode* m, NameNode* n);
