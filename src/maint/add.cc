// The '+' commands: add the module of an object file, or append every
// module of a library. Each file is checked, in a scan context of its own,
// into a scan catalogue of its own; modules whose name or a public symbol
// the library already has are rejected one by one; the rest are moved into
// the library catalogue, which is put in order once every file is in. No
// file is written here. The file of a replace must bring a module: when it
// brings none, the step fails and the run writes no library.
#include <cstring>
#include <string_view>

#include "core/breaks.h"
#include "core/fullname.h"
#include "core/names.h"
#include "core/state.h"
#include "maint/maint.h"
#include "omf/catalogue.h"
#include "omf/texttable.h"
#include "report/report.h"

namespace {

// Every public symbol of the library catalogue, with the entry that defines
// it and comes first in catalogue order (the one a walk of the catalogue
// would meet first), so that a clash is found without walking the whole
// catalogue for each added module. The names point into the entries'
// symbol lists, which live until the program ends.
using SymbolIndex = TextTable<const ModuleNode*>;

// The module names of the library catalogue, likewise pointing into the
// entries.
using NameIndex = TextTable<bool>;

// Shared symbols (COMDATs) stand in as many modules as define them: they
// are never a clash.
void indexsymbols(SymbolIndex& index, const ModuleNode* m) {
  for (const NameNode* s = m->symlist->next; s != nullptr; s = s->next) {
    if (s->shared) continue;
    auto [at, fresh] = index.emplace(std::string_view(s->name), m);
    if (!fresh && catbefore(m, at->value)) at->value = m;
  }
}

void indexentry(NameIndex& names, SymbolIndex& symbols, const ModuleNode* m) {
  names.emplace(std::string_view(m->name), true);
  indexsymbols(symbols, m);
}

// The smallest symbol defined by both entries, or null; both lists are
// sorted, so they are walked once in step.
const char* commonsymbol(const ModuleNode* scan, const ModuleNode* lib) {
  const NameNode* a = scan->symlist->next;
  const NameNode* b = lib->symlist->next;
  while (a != nullptr && b != nullptr) {
    int cmp = std::strcmp(b->name, a->name);
    if (cmp == 0 && !a->shared && !b->shared) return a->name;
    if (cmp == 0) {
      // An equal name that one of them shares: the other may define it
      // again further on.
      if (a->shared)
        a = a->next;
      else
        b = b->next;
      continue;
    }
    if (cmp > 0)
      a = a->next;
    else
      b = b->next;
  }
  return nullptr;
}

// The clash that a walk of the library catalogue in order would meet first:
// the earliest library entry sharing a symbol with scan, and the smallest
// symbol they share. Null when there is none.
const char* firstclash(const SymbolIndex& index, const ModuleNode* scan) {
  const ModuleNode* first = nullptr;
  for (const NameNode* s = scan->symlist->next; s != nullptr; s = s->next) {
    if (s->shared) continue;
    const auto* found = index.find(std::string_view(s->name));
    if (found == nullptr) continue;
    if (first == nullptr || catbefore(found->value, first)) first = found->value;
  }
  return first == nullptr ? nullptr : commonsymbol(scan, first);
}

void discardall(ModuleNode* head) {
  while (head->next != nullptr) catdiscard(catunlink(head, head));
}

// Takes out of the scan catalogue, in its order, every module whose name
// the library already has.
void rejectnames(const NameIndex& names, ModuleNode* scancat) {
  ModuleNode* prev = scancat;
  while (prev->next != nullptr) {
    ModuleNode* scan = prev->next;
    if (names.find(std::string_view(scan->name)) == nullptr) {
      prev = scan;
      continue;
    }
    dos::err()->printf("Duplicate module ");
    dos::err()->printf("name '%s.'  Add rejected.\n", scan->name);
    catdiscard(catunlink(scancat, prev));
  }
}

// Takes out of the scan catalogue every module that defines a public symbol
// that the library already defines.
void rejectsymbols(const SymbolIndex& index, ModuleNode* scancat) {
  ModuleNode* prev = scancat;
  while (prev->next != nullptr) {
    ModuleNode* scan = prev->next;
    const char* symbol = firstclash(index, scan);
    if (symbol == nullptr) {
      prev = scan;
      continue;
    }
    dos::err()->printf("Duplicate symbol ");
    dos::err()->printf("'%s' ", symbol);
    dos::err()->printf("in append module '%s.'  Add rejected.\n", scan->name);
    catdiscard(catunlink(scancat, prev));
  }
}

// The file name of an add command: libraries and object files keep their
// extension; a bare name is an object file. False when it cannot fit.
bool addname(CommandEntry* e, char* name, bool& object) {
  if (std::strstr(e->name, ".LIB") != nullptr) {
    object = false;
  } else {
    object = true;
    if (std::strstr(e->name, ".OBJ") == nullptr) {
      if (std::strlen(e->name) + 4 > static_cast<size_t>(OPERANDSIZE)) return false;
      std::strcat(e->name, ".OBJ");
    }
  }
  if (std::strlen(e->name) > static_cast<size_t>(PATHSIZE)) return false;
  std::strcpy(name, e->name);
  return true;
}

// The add step's work: the library catalogue with the indexes of its
// names and symbols, and the catalogue each added file is scanned into.
struct Adding {
  ModuleNode* library;  // the library's catalogue
  ModuleNode* scanned;  // the catalogue of the file being added
  NameIndex names;
  SymbolIndex symbols;
};

void indexlibrary(Adding& a) {
  size_t entries = 0, symbols = 0;
  for (const ModuleNode* m = a.library->next; m != nullptr; m = m->next) {
    ++entries;
    for (const NameNode* s = m->symlist->next; s != nullptr; s = s->next) ++symbols;
  }
  // Each file added brings a module or more, of a few symbols each: room
  // for those too, so that the tables need not grow along the way.
  size_t adds = 0;
  for (const CommandEntry* e = addlist->next; e != nullptr; e = e->next) ++adds;
  a.names.reserve(entries + adds);
  a.symbols.reserve(symbols + 4 * adds);
  for (const ModuleNode* m = a.library->next; m != nullptr; m = m->next)
    indexentry(a.names, a.symbols, m);
}

// The library catalogue in its order, as the rest of the run finds it.
void finish(Adding& a) {
  freecatalogue(a.scanned);
  catorder(a.library);
  modlist = a.library;
}

// How adding one file ended.
enum class Added {
  Done,     // its modules (those not rejected) are in the library catalogue
  Skipped,  // it brings nothing, after its message
  Missing,  // it brings nothing
  TooLong,  // its name cannot be completed (refused): the run ends
};

// Checks the file named into the scan catalogue; the file is then kept
// open for the rebuild, which copies its modules. False after its message.
// A name that lasts (the command line's completed one) is what the entries
// record, not a copy.
bool checkfile(Adding& a, const char* name, bool object, bool lasting) {
  dos::Stream* in = dos::fopen(name, "rb");
  if (in == nullptr) {
    dos::err()->printf("Can't find %s.  Add rejected\n", name);
    return false;
  }
  Scan scan = stepscan(in, name, a.scanned);
  scan.object = object;
  scan.lasting = lasting;
  // Kept, the file need not be looked up and opened a second time (a file
  // that cannot be kept is closed by park).
  if (chkfile(scan, anycommand(), true)) {
    dos::park(in, name);
    return true;
  }
  dos::fclose(in);
  discardall(a.scanned);
  return false;
}

// Adds the modules of one add command's file, but those whose name or a
// public symbol the library already has.
Added addfile(Adding& a, CommandEntry* e) {
  char name[PATHSIZE + 1];
  bool object = false;
  if (!addname(e, name, object)) {
    toolong(e->name);
    return Added::Missing;
  }
  // Completed once already when the command line was checked: that text
  // lasts, and is what the entries record.
  const char* source = e->completed;
  if (source == nullptr) {
    if (!fullname(name)) return Added::TooLong;
    source = name;
  }
  if (!checkfile(a, source, object, source == e->completed)) return Added::Missing;

  listfp->printf("Adding %s ", e->name);
  listfp->printf("to %s ...\n", olib);
  rejectnames(a.names, a.scanned);
  rejectsymbols(a.symbols, a.scanned);
  if (a.scanned->next == nullptr) return Added::Skipped;

  for (const ModuleNode* m = a.scanned->next; m != nullptr; m = m->next)
    indexentry(a.names, a.symbols, m);
  if (createlib) {
    createlib = 0;
    freecatalogue(a.library);
    a.library = a.scanned;
    a.scanned = newcatalogue("memory allocation error");
  } else {
    // Each entry goes after all of equal or smaller name, so entries of
    // one file keep their scan order; they are put in their places once,
    // when every file is in.
    catmove(a.library, a.scanned);
  }
  return Added::Done;
}

bool confirmcreate() {
  dos::out()->printf("Library file does not exist.  Create? ");
  int key = dos::getche();
  dos::out()->printf("\n");
  return key == 'y' || key == 'Y';
}

}  // namespace

int addmods() {
  const dos::EnvHold hold;
  if (createlib && !confirmcreate()) return 0;
  Adding a{modlist, newcatalogue("memory allocation error"), {}, {}};
  indexlibrary(a);
  for (CommandEntry* e = addlist->next; e != nullptr; e = e->next) {
    const Added added = addfile(a, e);
    if (added == Added::TooLong) {
      finish(a);
      return RUNREFUSED;
    }
    // The add half of a replace that brings no module ends the step: the
    // module it was to replace has left the catalogue, and a library
    // written now would lose it.
    if (added != Added::Done && e->replace) {
      dos::err()->puts("moxlar: library not updated\n");
      finish(a);
      return 0;
    }
  }
  finish(a);
  return RUNDONE;
}
