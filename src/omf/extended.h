// The extended record set, read on request (/X): the 32-bit forms of the
// 8086 records and the records that came after them (communal and local
// names, COMDATs, aliases, LLNAMES and the rest), the Easy OMF-386 marker,
// THEADRs inside a module and records that carry no checksum.
#pragma once

#include <cstdint>
#include <string_view>

#include "omf/format.h"

// The scanner's dispatch while the extended set is asked for: every record
// but filler, with the same contract as scanrec. Types outside both sets
// are rejected without a byte read.
int extrecord(int type);

// The names that the Microsoft dictionary takes from the module being
// scanned (its public, COMDAT, alias and import names, in record order, each
// a length byte and its bytes as the records hold them), gathered only while
// a Microsoft-layout library is to be written. Valid until the next THEADR.
std::string_view extdictnames();

// True when type ends a module: MODEND, and MODEND32 in the extended set.
inline bool endsmodule(int type, bool extendedset) {
  return type == omf::MODEND || (extendedset && type == omf::MODEND32);
}
