// The extended record set, read on request (/X): the 32-bit forms of the
// 8086 records and the records that came after them (communal and local
// names, COMDATs, aliases, LLNAMES and the rest), the Easy OMF-386 marker,
// THEADRs inside a module and records that carry no checksum.
#pragma once

#include <cstdint>
#include <string_view>

#include "omf/format.h"
#include "omf/scan.h"

// The scanner's dispatch while the extended set is asked for: every record
// but filler, with the same contract as scanrec. Types outside both sets
// are rejected without a byte read.
int extrecord(Scan& scan, int type);

// The names that the Microsoft dictionary takes from the module that scan
// is reading (its public, COMDAT, alias and import names, in record order, each
// a length byte and its bytes as the records hold them), gathered only while
// the scan takes what the Microsoft layout needs. Valid until the next
// THEADR.
std::string_view extdictnames(const Scan& scan);

// True when type ends a module: MODEND or MODEND32. Only a scan of the
// extended set accepts the latter, so a module that passed the check holds
// one only when that set was read.
inline bool endsmodule(int type) { return type == omf::MODEND || type == omf::MODEND32; }
