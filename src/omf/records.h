// Record reading primitives on the stream they are given: the length field
// with its running sum, stepping over a record with the checksum test, and
// loading a whole record for copying. Each is entered with the type byte
// already read.
#pragma once

#include <cstdint>
#include <memory>

#include "omf/recbyte.h"
#include "omf/scan.h"
#include "platform/platform.h"

// Reads the 16-bit length, adding both bytes to sum. 1, or 0 at end of file
// or on a read error. Inline: every record of a library passes through it.
inline int readlen(dos::Stream* in, uint16_t& length, uint8_t& sum) {
  // Unlike the body readers, a read error here fails too: without a length
  // there is no telling where the record ends.
  int low = in->getc();
  if (low < 0) return 0;
  sum = static_cast<uint8_t>(sum + low);
  int high = in->getc();
  if (high < 0) return 0;
  sum = static_cast<uint8_t>(sum + high);
  length = static_cast<uint16_t>(low | (high << 8));
  return 1;
}
// The rest of skiprec once the length is read, for a record that the
// stream's buffer does not hold whole or that fails its checksum test; the
// body's want bytes of which got are at data were taken.
int skiprest(Scan& scan, int type, uint8_t sum, uint16_t length, const uint8_t* data, size_t got);

// Steps over the body of the record scan.in is at, tests the checksum. 1
// when sound; a bad checksum is reported on scan.list. Inline: most records
// are only stepped over, and most lie whole in the buffer.
inline int skiprec(Scan& scan, int type) {
  dos::Stream* const in = scan.in;
  uint8_t start = static_cast<uint8_t>(type);
  uint16_t length = 0;
  if (!readlen(in, length, start)) return 0;
  // Length 0 has no body: its one byte is read as the checksum.
  const size_t want = length == 0 ? 1u : length;
  const unsigned char* data = nullptr;
  const size_t got = in->getspan(data, want);
  if (got == want && static_cast<uint8_t>(start + omf::bytesum(data, want)) == 0) return 1;
  return skiprest(scan, type, start, length, data, got);
}
// Reads the whole record (type, length, body, checksum); size receives its
// omf::recordsize: length + 3, or 4 for a record of length 0 that is no
// library marker. It is a view of the stream's buffer when the whole record
// lies in it (valid until the next read of in), else a buffer of its own,
// which holder then keeps. Null (after its message) on failure.
const uint8_t* viewrec(dos::Stream* in, uint32_t& size, std::unique_ptr<uint8_t[]>& holder);
// The same record always in a buffer of its own.
std::unique_ptr<uint8_t[]> loadrec(dos::Stream* in, uint32_t& size);
