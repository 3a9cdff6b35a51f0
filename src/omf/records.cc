// Record reading primitives. They touch nothing but the stream they are
// given (and the scan's list stream or the standard error stream for their
// messages); the scanner and the module copy loop build on them.
//
// Lengths are unsigned 16-bit everywhere. A record occupies length + 3 bytes
// of the file, except that one of length 0 (other than a library marker)
// still has the checksum byte it is read with and so occupies 4; stepping
// over a record and copying it both follow omf::recordsize, so they always
// agree on where the next one begins.
#include "omf/records.h"

#include <cstring>
#include <new>

#include "core/breaks.h"
#include "omf/format.h"
#include "omf/recbyte.h"

int skiprest(Scan& scan, int type, uint8_t sum, uint16_t length, const uint8_t* data, size_t got) {
  dos::Stream* const in = scan.in;
  const uint32_t body = length == 0 ? 0 : length - 1u;
  // What the stream had is summed; the rest is read as it comes.
  sum = static_cast<uint8_t>(sum + omf::bytesum(data, got));
  if (got < body + 1u) {
    const uint32_t held = static_cast<uint32_t>(got);
    // A failed read for the first byte (none taken, not at end of file)
    // is read once more, as the first of many bytes always was; as the
    // checksum byte it counts as FFH.
    const bool failed = got == 0 && !in->eof();
    if (body > held) {
      if (failed && omf::recbyte(in, sum) == omf::ENDOFFILE) return 0;
      if (omf::recbytes(in, sum, body - held - (failed ? 1u : 0u)) == omf::ENDOFFILE) return 0;
      if (omf::recbyte(in, sum) == omf::ENDOFFILE) return 0;
    } else if (failed) {
      sum = static_cast<uint8_t>(sum + 0xFF);
    } else if (omf::recbyte(in, sum) == omf::ENDOFFILE) {
      return 0;
    }
  }
  if (sum == 0) return 1;
  scan.list->puts("moxlar: bad checksum");
  scan.list->printf(" in module record type: %02XH\n", type);
  return 0;
}

const uint8_t* viewrec(dos::Stream* in, uint32_t& size, std::unique_ptr<uint8_t[]>& holder) {
  uint16_t length = 0;
  uint8_t sum = 0;
  if (!readlen(in, length, sum)) {
    dos::err()->puts("moxlar: error reading record length field\n");
    return nullptr;
  }
  if (in->seek(-3, dos::SEEKCUR) != 0) {
    dos::err()->puts("moxlar: error seeking module record\n");
    return nullptr;
  }
  size = 3;
  const unsigned char* head = nullptr;
  size_t got = in->getspan(head, 3);
  // Kept apart: fetching what follows may refill the buffer over it.
  uint8_t start[3] = {0, 0, 0};
  if (got > 0) std::memcpy(start, head, got);
  const unsigned char* rest = nullptr;
  size_t more = 0;
  if (got == 3) {
    size = omf::recordsize(start[0], length);
    rest = head + 3;
    more = size > 3 ? in->getspan(rest, size - 3) : 0;
    // Still the bytes that followed the head in one buffer: no copy.
    if (more == size - 3 && rest == head + 3) return head;
  }
  // Room for a length-0 record's checksum byte; how much of it is the
  // record depends on the type byte, which may not have been read yet.
  holder.reset(new (std::nothrow) uint8_t[length + 4u]);
  if (!holder) fatal("memory allocation error");
  uint8_t* to = holder.get();
  std::memcpy(to, start, got);
  if (more > 0) std::memcpy(to + 3, rest, more);
  // The scan stepped over the record with the same frame, so the copy ends
  // exactly where the scan found the next record.
  if (got == 3 || in->read(to + got, 1, 3 - got) == 3 - got) {
    size = omf::recordsize(to[0], length);
    const size_t left = size - 3 - more;
    if (in->read(to + 3 + more, 1, left) == left) return to;
  }
  dos::err()->puts("moxlar: error reading module record\n");
  return nullptr;
}

std::unique_ptr<uint8_t[]> loadrec(dos::Stream* in, uint32_t& size) {
  std::unique_ptr<uint8_t[]> holder;
  const uint8_t* rec = viewrec(in, size, holder);
  if (rec == nullptr) return nullptr;
  if (holder) return holder;
  holder.reset(new (std::nothrow) uint8_t[size]);
  if (!holder) fatal("memory allocation error");
  std::memcpy(holder.get(), rec, size);
  return holder;
}
