// The Microsoft library layout's page sizes and its dictionary: the public
// names and module names of a library, placed in 512-byte blocks where the
// linkers of that layout find them by hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MsModule;  // omf/msscan.h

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

// The entries of a library's modules, as their scans found them, in library
// order: each module's own entry (its THEADR name without its directory
// part and extension, at most 254 characters, and "!") and its public
// names, all with the module's page in pages. The entries' names are kept
// in names, which must outlive them.
std::vector<MsEntry> msentries(const std::vector<const MsModule*>& modules,
                               const std::vector<uint16_t>& pages, std::string& names);
