// The '-' commands: take the named modules out of the catalogue. No file is
// touched here; the rebuild writes the library without them.
#include <cstring>

#include "core/state.h"
#include "maint/maint.h"
#include "omf/catalogue.h"

// Walks the sorted delete list and the sorted catalogue in step, so each
// command removes at most one entry and the whole step is one pass.
int delmods() {
  ModuleNode* prev = modlist;
  ModuleNode* cur = modlist->next;
  for (CommandEntry* d = dellist->next; d != nullptr; d = d->next) {
    while (cur != nullptr && std::strcmp(cur->name, d->name) < 0) {
      prev = cur;
      cur = cur->next;
    }
    if (cur == nullptr || std::strcmp(cur->name, d->name) > 0) continue;
    listfp->printf("Deleting %s ", cur->name);
    listfp->printf("from %s ...\n", olib);
    catdiscard(catunlink(modlist, prev));
    cur = prev->next;
  }
  return 1;
}
