// The record copy loop of the extraction, the rebuild and the conversion.
#include "omf/modcopy.h"

#include <cstdint>
#include <memory>
#include <optional>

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

// The bytes of data[0, n) from the record there through the module's end
// record, when they hold that much as records one after another (no
// filler between them); 0 when they do not.
size_t extent(const unsigned char* data, size_t n) {
  for (size_t at = 0; n - at >= 3;) {
    const int type = data[at];
    const uint32_t size = omf::recordsize(type, uint16_t(data[at + 1] | data[at + 2] << 8));
    if (n - at < size) return 0;
    at += size;
    if (endsmodule(type)) return at;
    if (at == n || data[at] == 0) return 0;
  }
  return 0;
}

// A plain sink gets the records from the one whose type byte was just read
// to the module's end in one call, when they lie one after another (no
// filler between them) in what the stream has read: the same bytes as one
// by one, for a fraction of the work. No outcome when they do not: nothing
// written and the stream where it was. Done leaves the stream behind the
// module's end record, as the copy record by record does.
std::optional<ModCopy> copywhole(dos::Stream* in, RecordSink sink) {
  if (in->seek(-1, dos::SEEKCUR) != 0) return std::nullopt;
  const unsigned char* data = nullptr;
  const size_t n = in->getspan(data, SIZE_MAX);
  if (const size_t at = extent(data, n)) {
    if (!sink.write(sink.to, data, uint32_t(at))) return ModCopy::Unwritten;
    return in->seek(long(at) - long(n), dos::SEEKCUR) == 0 ? ModCopy::Done : ModCopy::Unread;
  }
  if (in->seek(1 - long(n), dos::SEEKCUR) != 0) return ModCopy::Unread;
  return std::nullopt;
}

}  // namespace

ModCopy copyextent(dos::Stream* in, const ModuleNode* m, RecordSink sink) {
  if (!sink.plain || m->length == 0) {
    if (!atmodule(in, m)) return ModCopy::Unread;
    return copymodule(in, sink);
  }
  if (in->fetch(m->offset, m->length) != 0) return ModCopy::Unread;
  const unsigned char* data = nullptr;
  const size_t n = in->getspan(data, m->length);
  if (n == 0 || data[0] != omf::THEADR) return ModCopy::Unread;
  if (const size_t at = extent(data, n)) {
    if (!sink.write(sink.to, data, uint32_t(at))) return ModCopy::Unwritten;
    return at == n || in->seek(long(at) - long(n), dos::SEEKCUR) == 0 ? ModCopy::Done
                                                                      : ModCopy::Unread;
  }
  // Back to just after the THEADR type byte, for the copy record by record.
  if (in->seek(1 - long(n), dos::SEEKCUR) != 0) return ModCopy::Unread;
  return copymodule(in, sink);
}

bool atmodule(dos::Stream* in, const ModuleNode* m) {
  return in->fetch(m->offset, m->length) == 0 && in->getc() == omf::THEADR;
}

ModCopy copymodule(dos::Stream* in, RecordSink sink) {
  if (sink.plain) {
    if (const std::optional<ModCopy> whole = copywhole(in, sink)) return *whole;
  }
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

RecordSink tostream(dos::Stream* out) { return {tostreamwrite, out, true}; }
