// The byte-level reading rule that every record reader of this folder shares:
// each byte read goes into the record's running sum; end of file ends the
// record at once; a read error does not, because the checksum test that
// follows is what decides whether the record is sound.
#pragma once

#include <cstdint>

#include "state.h"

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

}  // namespace omf
