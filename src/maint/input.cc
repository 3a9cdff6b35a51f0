// The input of the librarian steps: the scan context in which a step reads
// a file, made of the run's shared state, and the closing of infp.
#include "core/state.h"
#include "maint/maint.h"

Scan stepscan(dos::Stream* in, const char* source, ModuleNode* catalogue) {
  Scan scan;
  scan.in = in;
  scan.list = listfp;
  scan.source = source;
  scan.catalogue = catalogue;
  scan.flags = reportflags;
  scan.msfacts = mspage != 0;
  scan.extended = extended != 0;
  return scan;
}

bool anycommand() {
  return addlist->next != nullptr || dellist->next != nullptr || cpylist->next != nullptr;
}

void closeinput() {
  dos::fclose(infp);
  infp = nullptr;
}
