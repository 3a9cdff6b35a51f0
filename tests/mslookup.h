// A linker's view of a Microsoft-layout library, for the tests: the header,
// the entries that a dictionary's buckets point at, and the hashed lookup of
// a name. Written from the layout's description, apart from the program's
// writer, so that the two check each other; the corpus's libraries show that
// this lookup is the one their linkers use.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mslookup {

using Bytes = std::vector<uint8_t>;

inline uint32_t get16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

struct Header {
  uint32_t page = 0;    // the header record fills the first page
  uint32_t dictat = 0;  // file offset of the dictionary
  uint32_t blocks = 0;  // its 512-byte blocks
  uint8_t flags = 0;    // 01H: names are case-sensitive
};

// The header of a library that begins with one, or nothing.
inline std::optional<Header> header(const Bytes& lib) {
  if (lib.size() < 16 || lib[0] != 0xF0) return std::nullopt;
  Header h;
  h.page = get16(lib, 1) + 3;
  h.dictat = get32(lib, 3);
  h.blocks = get16(lib, 7);
  h.flags = lib[9];
  if (h.blocks == 0 || h.dictat + uint64_t{h.blocks} * 512 > lib.size()) return std::nullopt;
  return h;
}

struct Entry {
  std::string name;
  uint32_t page;
  uint32_t block;
  uint32_t offset;  // within the block
};

// Every entry that a bucket of the dictionary points at.
inline std::vector<Entry> entries(const uint8_t* dict, uint32_t blocks) {
  std::vector<Entry> all;
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint8_t* b = dict + k * 512;
    for (int bucket = 0; bucket < 37; ++bucket) {
      if (b[bucket] == 0) continue;
      uint32_t at = b[bucket] * 2u;
      uint32_t n = b[at];
      all.push_back({std::string(reinterpret_cast<const char*>(b + at + 1), n),
                     static_cast<uint32_t>(b[at + 1 + n] | b[at + 2 + n] << 8), k, at});
    }
  }
  return all;
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool samename(const std::string& a, const uint8_t* b, uint32_t n, bool casesensitive) {
  if (a.size() != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    char c = static_cast<char>(b[i]);
    if (casesensitive ? a[i] != c : lower(a[i]) != lower(c)) return false;
  }
  return true;
}

// Looks name up as a linker does; the page of its module, or nothing when
// the library does not hold it.
inline std::optional<uint32_t> find(const uint8_t* dict, uint32_t blocks, bool casesensitive,
                                    const std::string& name) {
  const uint32_t len = static_cast<uint32_t>(name.size());
  if (len == 0 || len > 255 || blocks == 0) return std::nullopt;
  // Two cursors, one walking back from the last character, one forward from
  // the first; each character taken with bit 20H set.
  uint16_t blockindex = static_cast<uint16_t>(len | 0x20);
  uint16_t bucketstep = blockindex;
  uint16_t bucketindex = 0;
  uint16_t blockstep = 0;
  const uint8_t* first = reinterpret_cast<const uint8_t*>(name.data());
  const uint8_t* back = first + len;
  const uint8_t* front = first;
  while (true) {
    const uint16_t cb = *--back | 0x20;
    bucketindex = std::rotr(bucketindex, 2) ^ cb;
    blockstep = std::rotl(blockstep, 2) ^ cb;
    if (back == first) break;
    const uint16_t cf = *front++ | 0x20;
    blockindex = std::rotl(blockindex, 2) ^ cf;
    bucketstep = std::rotr(bucketstep, 2) ^ cf;
  }
  uint32_t block = blockindex % blocks;
  uint32_t bstep = blockstep % blocks;
  if (bstep == 0) bstep = 1;
  uint32_t bucket = bucketindex % 37;
  uint32_t ustep = bucketstep % 37;
  if (ustep == 0) ustep = 1;

  for (uint32_t visited = 0; visited < blocks; ++visited) {
    const uint8_t* b = dict + block * 512;
    const bool full = b[37] == 0xFF;
    for (int tries = 0; tries < 37; ++tries) {
      const uint8_t slot = b[bucket];
      if (slot == 0) {
        if (!full) return std::nullopt;
        break;  // on to the next block, from this bucket
      }
      const uint8_t* e = b + slot * 2;
      if (samename(name, e + 1, e[0], casesensitive)) return e[1 + e[0]] | e[2 + e[0]] << 8;
      bucket = (bucket + ustep) % 37;
    }
    block = (block + bstep) % blocks;
  }
  return std::nullopt;
}

}  // namespace mslookup
