// The Microsoft library layout, written when a run asks for it instead of
// the program's own: a header record filling the first page, each module on
// a page boundary followed by zero filler, an end record that brings the
// dictionary to a 512-byte boundary, and the dictionary of public names and
// module names that the linkers of that layout search by hash.
//
// The rebuild calls these around its own copy of the modules: msplan
// before it creates the output, mshead instead of its header record,
// mssink for each record, msmodend after each module and mstail instead
// of its end record.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "omf/modcopy.h"

// Page sizes the layout allows; plain /MS takes the smallest that fits.
constexpr int32_t MSPAGEMIN = 16;
constexpr int32_t MSPAGEMAX = 32768;
// The most dictionary blocks that the linkers of the layout accept.
constexpr int MSMAXBLOCKS = 251;
constexpr int MSBLOCKSIZE = 512;

// One dictionary entry: a name (1 to 255 bytes, held elsewhere) and its
// module's page.
struct MsEntry {
  std::string_view name;
  uint16_t page;
};

// Fills dictionary with the blocks that hold every entry, in the smallest
// prime count of blocks in which all of them can be placed, and sets the
// header's flags byte: 01H (case-sensitive) when two entries differ only in
// the case of letters A-Z, 00H otherwise. The entries come in module order;
// an entry whose name, byte for byte, came before is left out. False when
// they do not fit in MSMAXBLOCKS blocks.
bool msdictionary(const std::vector<MsEntry>& entries, std::vector<uint8_t>& dictionary,
                  uint8_t& flags);
// Places the entries in the given count of blocks: false when they do not
// all fit.
bool msplace(const std::vector<MsEntry>& entries, int blocks, std::vector<uint8_t>& dictionary);

// Lays out the catalogue's modules from what their scans found, chooses the
// page size, and builds the dictionary. 1 when the library can be written;
// 0 after its message (nothing has been written then).
int msplan();
// Writes the header record to newfp: true when it went out whole.
bool mshead();
// The copy loop's sink that writes each record of a module to newfp.
RecordSink mssink();
// After each module: fills newfp with zeros up to the next page. 1 when
// done; 0 when the write failed; -1 when the module did not come out as
// planned (its source changed since it was read).
int msmodend();
// Writes the end record and the dictionary: true when they went out whole.
bool mstail();
