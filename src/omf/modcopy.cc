// The record copy loop of the extraction, the rebuild and the conversion.
#include "omf/modcopy.h"

#include <memory>

#include "core/state.h"
#include "omf/catalogue.h"
#include "omf/extended.h"
#include "omf/format.h"
#include "omf/records.h"

namespace {

// The next record's type byte. Zero bytes between records are filler to
// the scanner, never records, so they are stepped over here too, as the
// scanner steps over them.
int nexttype() {
  const int c = infp->getc();
  return c == 0 ? infp->getnonzero() : c;
}

}  // namespace

bool atmodule(const ModuleNode* m) {
  return infp->fetch(m->offset, m->length) == 0 && infp->getc() == omf::THEADR;
}

ModCopy copymodule(bool (*write)(const uint8_t* record, uint32_t size)) {
  modend = 0;
  while (!modend) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> holder;
    // Written before anything else is read: a view of the stream's buffer
    // lasts only until then.
    const uint8_t* rec = viewrec(size, holder);
    if (rec == nullptr) return ModCopy::Unloaded;
    const int type = rec[0];
    if (!write(rec, size)) return ModCopy::Unwritten;
    holder.reset();
    if (endsmodule(type, extended != 0))
      modend = 1;
    else if (nexttype() < 0)
      return ModCopy::Unread;
  }
  return ModCopy::Done;
}

bool tolibrary(const uint8_t* record, uint32_t size) { return newfp->write(record, size, 1) == 1; }
