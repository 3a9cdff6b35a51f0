// Record reading primitives on infp: the length field with its running sum,
// stepping over a record with the checksum test, and loading a whole record
// for copying. Each is entered with the type byte already read.
#pragma once

#include <cstdint>
#include <memory>

// Reads the 16-bit length, adding both bytes to sum. 1, or 0 at end of file
// or on a read error.
int readlen(uint16_t& length, uint8_t& sum);
// Steps over the body, tests the checksum. 1 when sound.
int skiprec(int type);
// Reads the whole record (type, length, body, checksum) into a new buffer;
// size receives its omf::recordsize: length + 3, or 4 for a record of
// length 0 that is no library marker. Null (after its message) on failure.
std::unique_ptr<uint8_t[]> loadrec(uint32_t& size);
// The same record without a copy where it can be: a view of the stream's
// buffer when the whole record lies in it (valid until the next read of
// infp), else a buffer of its own, which holder then keeps. The same
// messages and failures as loadrec.
const uint8_t* viewrec(uint32_t& size, std::unique_ptr<uint8_t[]>& holder);
