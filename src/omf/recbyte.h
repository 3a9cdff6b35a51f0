// The byte-level reading rule that every record reader of this folder shares:
// each byte read goes into the record's running sum; end of file ends the
// record at once; a read error does not, because the checksum test that
// follows is what decides whether the record is sound.
#pragma once

#include <cstdint>

#include "core/state.h"

namespace omf {

// What recbyte returns when the file has ended inside a record.
constexpr int ENDOFFILE = -1;

// Reads the next byte of the record from infp and adds it to sum. After a
// read error the value -1 stands for the byte FFH, in the sum and as the
// value returned, so callers never see a negative byte except at end of
// file.
inline int recbyte(uint8_t& sum) {
  int c = infp->getc();
  if (c < 0) {
    if (infp->eof()) return ENDOFFILE;
    c = 0xFF;
  }
  sum = static_cast<uint8_t>(sum + c);
  return c;
}

// Reads count bytes of a record into sum, a buffer's worth at a time where
// the stream has them (most of a library's bytes are data records that are
// only summed). The same rule as recbyte: ENDOFFILE when the file ends
// inside them, a byte after a read error summed as FFH.
inline int recbytes(uint8_t& sum, uint32_t count) {
  while (count > 0) {
    const unsigned char* data;
    size_t n = infp->getspan(data, count);
    if (n == 0) {
      if (recbyte(sum) == ENDOFFILE) return ENDOFFILE;
      --count;
      continue;
    }
    // A wide accumulator lets the compiler sum many bytes per instruction;
    // it cannot overflow for one record (at most 65535 * 255).
    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc += data[i];
    sum = static_cast<uint8_t>(sum + acc);
    count -= static_cast<uint32_t>(n);
  }
  return 0;
}

}  // namespace omf
