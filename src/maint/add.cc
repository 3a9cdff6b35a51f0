// The '+' commands: add the module of an object file, or append every
// module of a library. Each file is checked into a scan catalogue of its
// own; modules whose name or a public symbol the library already has are
// rejected one by one; the rest are moved into the library catalogue,
// which is put in order once every file is in. No file is written here. The file of a
// replace must bring a module: when it brings none, the step fails and the
// run writes no library.
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/fullname.h"
#include "core/names.h"
#include "core/state.h"
#include "maint/maint.h"
#include "omf/catalogue.h"
#include "report/report.h"

namespace {

// Every public symbol of the library catalogue, with the entry that defines
// it and comes first in catalogue order (the one a walk of the catalogue
// would meet first), so that a clash is found without walking the whole
// catalogue for each added module. The names point into the entries'
// symbol lists, which live until the program ends.
using SymbolIndex = std::unordered_map<std::string_view, const ModuleNode*>;

// The module names of the library catalogue, likewise pointing into the
// entries.
using NameIndex = std::unordered_set<std::string_view>;

// Shared symbols (COMDATs) stand in as many modules as define them: they
// are never a clash.
void indexsymbols(SymbolIndex& index, const ModuleNode* m) {
  for (const NameNode* s = m->symlist->next; s != nullptr; s = s->next) {
    if (s->shared) continue;
    auto [at, fresh] = index.emplace(std::string_view(s->name), m);
    if (!fresh && catbefore(m, at->second)) at->second = m;
  }
}

void indexentry(NameIndex& names, SymbolIndex& symbols, const ModuleNode* m) {
  names.insert(std::string_view(m->name));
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
    auto found = index.find(std::string_view(s->name));
    if (found == index.end()) continue;
    if (first == nullptr || catbefore(found->second, first)) first = found->second;
  }
  return first == nullptr ? nullptr : commonsymbol(scan, first);
}

void discardall(ModuleNode* head) {
  while (head->next != nullptr) catdiscard(catunlink(head, head));
}

void closeinput() {
  dos::fclose(infp);
  infp = nullptr;
}

// Takes out of the scan catalogue, in its order, every module whose name
// the library already has.
void rejectnames(const NameIndex& names, ModuleNode* scancat) {
  ModuleNode* prev = scancat;
  while (prev->next != nullptr) {
    ModuleNode* scan = prev->next;
    if (names.find(std::string_view(scan->name)) == names.end()) {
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
bool addname(CommandEntry* e, char* name) {
  if (std::strstr(e->name, ".LIB") != nullptr) {
    objmode = 0;
  } else {
    objmode = 1;
    if (std::strstr(e->name, ".OBJ") == nullptr) {
      if (std::strlen(e->name) + 4 > static_cast<size_t>(OPERANDSIZE)) return false;
      std::strcat(e->name, ".OBJ");
    }
  }
  if (std::strlen(e->name) > static_cast<size_t>(PATHSIZE)) return false;
  std::strcpy(name, e->name);
  return true;
}

}  // namespace

int addmods() {
  ModuleNode* libcat = modlist;
  ModuleNode* scancat = newcatalogue("memory allocation error");
  modlist = scancat;

  if (createlib) {
    dos::out()->printf("Library file does not exist.  Create? ");
    int key = dos::getche();
    dos::out()->printf("\n");
    if (key != 'y' && key != 'Y') {
      modlist = libcat;
      freecatalogue(scancat);
      return 0;
    }
  }

  char library[PATHSIZE + 1];
  std::strcpy(library, olib);

  NameIndex names;
  SymbolIndex index;
  size_t entries = 0, symbols = 0;
  for (const ModuleNode* m = libcat->next; m != nullptr; m = m->next) {
    ++entries;
    for (const NameNode* s = m->symlist->next; s != nullptr; s = s->next) ++symbols;
  }
  names.reserve(entries);
  index.reserve(symbols);
  for (const ModuleNode* m = libcat->next; m != nullptr; m = m->next) indexentry(names, index, m);

  // The add half of a replace that brings no module ends the step: the
  // module it was to replace has left the catalogue, and a library written
  // now would lose it.
  auto unreplaced = [&] {
    dos::err()->puts("moxlar: library not updated\n");
    std::strcpy(olib, library);
    freecatalogue(scancat);
    catorder(libcat);
    modlist = libcat;
    return 0;
  };

  for (CommandEntry* e = addlist->next; e != nullptr; e = e->next) {
    if (!addname(e, olib)) {
      toolong(e->name);
      if (e->replace) return unreplaced();
      continue;
    }
    fullname(olib);

    infp = dos::fopen(olib, "rb");
    if (infp == nullptr) {
      dos::err()->printf("Can't find %s.  Add rejected\n", olib);
      if (e->replace) return unreplaced();
      continue;
    }
    // The rebuild reads the file again to copy its modules; kept open, it
    // need not be looked up and opened a second time. The check leaves the
    // file open, but clears olib after an object file.
    char checked[PATHSIZE + 1];
    std::strcpy(checked, olib);
    int sound = chkfile(true);
    if (sound && infp != nullptr) {
      dos::park(infp, checked);
      infp = nullptr;
    } else {
      closeinput();
    }
    if (!sound) {
      discardall(scancat);
      if (e->replace) return unreplaced();
      continue;
    }

    listfp->printf("Adding %s ", e->name);
    listfp->printf("to %s ...\n", library);

    rejectnames(names, scancat);
    rejectsymbols(index, scancat);
    if (e->replace && scancat->next == nullptr) return unreplaced();

    for (const ModuleNode* m = scancat->next; m != nullptr; m = m->next)
      indexentry(names, index, m);
    if (createlib) {
      createlib = 0;
      freecatalogue(libcat);
      libcat = scancat;
      scancat = newcatalogue("memory allocation error");
      modlist = scancat;
    } else {
      // Each entry goes after all of equal or smaller name, so entries of
      // one file keep their scan order; they are put in their places once,
      // when every file is in.
      catmove(libcat, scancat);
    }
  }

  std::strcpy(olib, library);
  freecatalogue(scancat);
  catorder(libcat);
  modlist = libcat;
  return 1;
}
