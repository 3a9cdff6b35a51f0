// Closing a list file; see listfile.h.
#include "core/listfile.h"

void closelist(dos::Stream* list) {
  if (list == nullptr) return;
  // The error indicator stays set from a failed write of its text; the
  // close writes what is still buffered.
  const bool failed = list->error();
  if (dos::fclose(list) != 0 || failed) dos::err()->puts("moxlar: error writing list file\n");
}
