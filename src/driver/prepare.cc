// What every mode finds when it starts: the NUL device as the list file,
// an empty catalogue and empty command lists.
#include <cstring>
#include <new>

#include "core/breaks.h"
#include "core/state.h"
#include "driver/driver.h"
#include "omf/catalogue.h"

namespace {

CommandEntry* newhead() {
  CommandEntry* head = new (std::nothrow) CommandEntry;
  if (head == nullptr) fatal("memory allocation error");
  head->next = nullptr;
  return head;
}

}  // namespace

bool preparemodes() {
  std::strcpy(lfile, "NUL");
  listfp = dos::fopen(lfile, "wt");
  if (listfp == nullptr) {
    dos::err()->puts("moxlar: can't open default list file\n");
    return false;
  }
  modlist = newcatalogue("memory allocation error");
  addlist = newhead();
  cpylist = newhead();
  dellist = newhead();
  return true;
}

Scan modescan() {
  Scan scan;
  scan.list = listfp;
  scan.catalogue = modlist;
  scan.extended = extended != 0;
  return scan;
}
