// Record reading primitives on infp: the length field with its running sum,
// stepping over a record with the checksum test, and loading a whole record
// for copying. Each is entered with the type byte already read.
#pragma once

#include <cstdint>
#include <memory>

#include "core/state.h"

// Reads the 16-bit length, adding both bytes to sum. 1, or 0 at end of file
// or on a read error. Inline: every record of a library passes through it.
inline int readlen(uint16_t& length, uint8_t& sum) {
  // Unlike the body readers, a read error here fails too: without a length
  // there is no telling where the record ends.
  int low = infp->getc();
  if (low < 0) return 0;
  sum = static_cast<uint8_t>(sum + low);
  int high = infp->getc();
  if (high < 0) return 0;
  sum = static_cast<uint8_t>(sum + high);
  length = static_cast<uint16_t>(low | (high << 8));
  return 1;
}
// Steps over the body, tests the checksum. 1 when sound.
int skiprec(int type);
// Reads the whole record (type, length, body, checksum); size receives its
// omf::recordsize: length + 3, or 4 for a record of length 0 that is no
// library marker. It is a view of the stream's buffer when the whole record
// lies in it (valid until the next read of infp), else a buffer of its own,
// which holder then keeps. Null (after its message) on failure.
const uint8_t* viewrec(uint32_t& size, std::unique_ptr<uint8_t[]>& holder);
// The same record always in a buffer of its own.
std::unique_ptr<uint8_t[]> loadrec(uint32_t& size);
