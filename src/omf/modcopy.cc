// The record copy loop of the extraction, the rebuild and the conversion.
#include "omf/modcopy.h"

#include <memory>

#include "omf/catalogue.h"
#include "omf/extended.h"
#include "omf/format.h"
#include "omf/records.h"

namespace {

// The next record's type byte. Zero bytes between records are filler to
// the scanner, never records, so they are stepped over here too, as the
// scanner steps over them.
int nexttype(dos::Stream* in) {
  const int c = in->getc();
  return c == 0 ? in->getnonzero() : c;
}

bool tostreamwrite(void* to, const uint8_t* record, uint32_t size) {
  return static_cast<dos::Stream*>(to)->write(record, size, 1) == 1;
}

}  // namespace

bool atmodule(dos::Stream* in, const ModuleNode* m) {
  return in->fetch(m->offset, m->length) == 0 && in->getc() == omf::THEADR;
}

ModCopy copymodule(dos::Stream* in, RecordSink sink) {
  for (;;) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> holder;
    // Written before anything else is read: a view of the stream's buffer
    // lasts only until then.
    const uint8_t* rec = viewrec(in, size, holder);
    if (rec == nullptr) return ModCopy::Unloaded;
    const int type = rec[0];
    if (!sink.write(sink.to, rec, size)) return ModCopy::Unwritten;
    holder.reset();
    if (endsmodule(type)) return ModCopy::Done;
    if (nexttype(in) < 0) return ModCopy::Unread;
  }
}

RecordSink tostream(dos::Stream* out) { return {tostreamwrite, out}; }
