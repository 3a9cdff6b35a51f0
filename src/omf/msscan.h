// What writing the Microsoft library layout needs to know of each module,
// taken while the library check scans it, and only when that layout is
// asked for: its THEADR name and public names in their own case and full
// length (the catalogue keeps them upper-cased and cut), and how many bytes
// its records come to, so that its page is known before anything is
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "omf/extended.h"
#include "omf/format.h"
#include "omf/scan.h"

struct ModuleNode;

struct MsModule {
  int32_t offset = 0;     // its THEADR's position, as its entry records it
  uint32_t size = 0;      // bytes of its records, THEADR through MODEND
  uint32_t filler = 0;    // zero bytes between its records, not copied
  bool complete = false;  // its MODEND has been read
  // Where its names stand in msnames() once it is complete: the name in its THEADR record, then
  // its public names and the internal names of its import definitions in
  // record order, each a length byte and the name's bytes, as the records
  // hold them.
  size_t first = 0, length = 0;

  // Calls f with each name in turn, the THEADR name first.
  template <typename F>
  void eachname(std::string_view all, F f) const {
    const std::string_view names = all.substr(first, length);
    for (size_t at = 0; at < names.size(); at += 1 + static_cast<uint8_t>(names[at]))
      f(names.substr(at + 1, static_cast<uint8_t>(names[at])));
  }
};

// True for the type bytes whose records msscanned must see: filler (which
// may hide any record), THEADR, PUBDEF, COMENT (an import definition names
// what a linker looks for as a public name does) and MODEND (or MODEND32,
// which only a scan of the extended record set accepts; that scan's reader
// gathers the module's names itself).
inline bool msrecords(int type) {
  return type == omf::FILLER || type == omf::THEADR || type == omf::PUBDEF || type == omf::COMENT ||
         endsmodule(type);
}
// Called by the check after each such record that the scanner accepted,
// with the type byte read for it and that byte's file position. Leaves
// scan.in where the scanner left it; keeps the module still open in scan.ms.
void msscanned(Scan& scan, int type, long at);
// What the scan found of a catalogue entry, or null.
const MsModule* msmodule(const ModuleNode* m);
// The names of every module scanned, one after another in the order of the
// scans: kept together, so that a dictionary built of them stays in a few
// pages of memory.
std::string_view msnames();
