// Writes benchmark input: a library in the program's own layout or in the
// Microsoft layout, or a folder of object files, of N modules totalling
// about BYTES bytes.
//
//   genlib [-s SEED] lib   N BYTES FILE [PREFIX [PUBLICS]]   own layout
//   genlib [-s SEED] mslib N BYTES FILE [PREFIX [PUBLICS]]   Microsoft layout
//   genlib objs N BYTES DIR [PREFIX [PUBLICS]]   N object files DIR/PREFIXnnnnn.OBJ
//
// Module k is named PREFIXkkkkk (PREFIX defaults to M) and defines PUBLICS
// (1 to 26, default 2) publics _PREFIXkkkkk_a, _PREFIXkkkkk_b, ..., so
// libraries made with different prefixes can be merged without duplicate
// names or symbols. A library holds its modules in name order, or with -s
// in an order shuffled by that seed, as real libraries hold them.
//
// The Microsoft layout gets the smallest page size that numbers every
// module's page in 16 bits, and a dictionary of two empty blocks: the names
// of a library this large would not fit in one, and reading the library
// never looks at it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/omf_builder.h"

using omfb::Bytes;
using omfb::operator+;

namespace {

Bytes makemodule(const std::string& name, size_t size, int publics) {
  std::vector<std::string> names;
  for (int p = 0; p < publics; ++p) names.push_back("_" + name + "_" + static_cast<char>('a' + p));
  Bytes m = omfb::theadr(name) + omfb::coment("benchmark module") +
            omfb::lnames({"", "_TEXT", "CODE"}) + omfb::segdef(0xFFF0) + omfb::pubdef(names);
  // Data records of up to 1 KB fill the module to its share of the bytes.
  const Bytes end = omfb::modend();
  uint16_t offset = 0;
  while (m.size() + end.size() + 8 < size) {
    size_t chunk = std::min<size_t>(1024, size - m.size() - end.size() - 7);
    Bytes data{1, static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(offset >> 8)};
    data.resize(3 + chunk, static_cast<uint8_t>(0x90 + name.size()));
    m = m + omfb::record(0xA0, data);
    offset = static_cast<uint16_t>(offset + chunk);
  }
  return m + end;
}

bool put(std::ofstream& f, const Bytes& b) {
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

bool zeros(std::ofstream& f, size_t n) { return put(f, Bytes(n, 0)); }

// A record of the given type whose body is all zeros, checksum included,
// occupying size bytes.
Bytes zerorecord(uint8_t type, size_t size) {
  Bytes r(size, 0);
  r[0] = type;
  r[1] = static_cast<uint8_t>((size - 3) & 0xFF);
  r[2] = static_cast<uint8_t>((size - 3) >> 8);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long seed = -1;
  if (argc >= 3 && std::strcmp(argv[1], "-s") == 0) {
    seed = std::atol(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 5 || argc > 7) {
    std::cerr << "usage: genlib [-s SEED] lib|mslib|objs N BYTES FILE|DIR [PREFIX [PUBLICS]]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const long n = std::atol(argv[2]);
  const long long bytes = std::atoll(argv[3]);
  const std::string out = argv[4];
  const std::string prefix = argc >= 6 ? argv[5] : "M";
  const int publics = argc == 7 ? std::atoi(argv[6]) : 2;
  if ((mode != "lib" && mode != "mslib" && mode != "objs") || n <= 0 || n > 100000 || bytes < 0 ||
      prefix.size() > 3 || publics < 1 || publics > 26) {
    std::cerr << "genlib: bad arguments (N 1..100000, PREFIX up to 3 characters, PUBLICS 1..26)\n";
    return 2;
  }
  const size_t each = static_cast<size_t>(bytes / n);
  std::vector<long> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0L);
  if (seed >= 0)
    std::shuffle(order.begin(), order.end(), std::mt19937_64(static_cast<uint64_t>(seed)));

  auto name = [&](long k) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05ld", prefix.c_str(), k);
    return std::string(text);
  };

  if (mode == "objs") {
    for (long k = 0; k < n; ++k) {
      std::ofstream obj(out + "/" + name(k) + ".OBJ", std::ios::binary | std::ios::trunc);
      if (!put(obj, makemodule(name(k), each, publics))) {
        std::cerr << "genlib: cannot write " << out << "/" << name(k) << ".OBJ\n";
        return 1;
      }
    }
    return 0;
  }

  std::ofstream lib(out, std::ios::binary | std::ios::trunc);
  if (!lib) {
    std::cerr << "genlib: cannot write " << out << "\n";
    return 1;
  }
  if (mode == "lib") {
    if (!put(lib, {0xA4, 0x01, 0x00, 0x00})) return 1;
    for (long k : order)
      if (!put(lib, makemodule(name(k), each, publics))) return 1;
    return put(lib, {0xA6, 0x01, 0x00, 0x00}) ? 0 : 1;
  }

  // The Microsoft layout: the header fills the first page, each module
  // starts a page, the end record brings the dictionary to 512 bytes.
  const size_t moduleguess = makemodule(name(0), each, publics).size();
  // Pages the library takes at most: the header, and each module with its
  // filler.
  auto pages = [&](size_t page) {
    return (static_cast<size_t>(n) * (moduleguess + page) + page) / page;
  };
  size_t page = 16;
  while (page < 32768 && pages(page) > 65535) page *= 2;
  if (pages(page) > 65535) {
    std::cerr << "genlib: the Microsoft layout numbers at most 65535 pages\n";
    return 1;
  }
  Bytes header = zerorecord(0xF0, page);
  if (!put(lib, header)) return 1;
  size_t at = page;
  for (long k : order) {
    Bytes m = makemodule(name(k), each, publics);
    if (!put(lib, m)) return 1;
    at += m.size();
    size_t fill = (page - at % page) % page;
    if (!zeros(lib, fill)) return 1;
    at += fill;
  }
  size_t endsize = 512 - at % 512;
  if (endsize < 4) endsize += 512;
  if (!put(lib, zerorecord(0xF1, endsize))) return 1;
  const size_t dictionary = at + endsize;
  Bytes block(512, 0);
  block[37] = 19;  // free space right after the buckets
  if (!put(lib, block) || !put(lib, block)) return 1;
  // The header's dictionary offset and size.
  header[3] = static_cast<uint8_t>(dictionary);
  header[4] = static_cast<uint8_t>(dictionary >> 8);
  header[5] = static_cast<uint8_t>(dictionary >> 16);
  header[6] = static_cast<uint8_t>(dictionary >> 24);
  header[7] = 2;
  header[8] = 0;  // flags: names compared in any case
  lib.seekp(0);
  return put(lib, header) ? 0 : 1;
}
