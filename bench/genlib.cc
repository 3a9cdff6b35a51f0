// Writes benchmark input: a library in the program's own layout, or a
// folder of object files, of N modules totalling about BYTES bytes.
//
//   genlib lib  N BYTES FILE [PREFIX [PUBLICS]]   one library
//   genlib objs N BYTES DIR  [PREFIX [PUBLICS]]   N object files DIR/PREFIXnnnnn.OBJ
//
// Module k is named PREFIXkkkkk (PREFIX defaults to M) and defines PUBLICS
// (1 to 26, default 2) publics _PREFIXkkkkk_a, _PREFIXkkkkk_b, ..., so
// libraries made with different prefixes can be merged without duplicate
// names or symbols.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::cerr << "usage: genlib lib|objs N BYTES FILE|DIR [PREFIX [PUBLICS]]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const long n = std::atol(argv[2]);
  const long long bytes = std::atoll(argv[3]);
  const std::string out = argv[4];
  const std::string prefix = argc >= 6 ? argv[5] : "M";
  const int publics = argc == 7 ? std::atoi(argv[6]) : 2;
  if ((mode != "lib" && mode != "objs") || n <= 0 || n > 99999 || bytes < 0 || prefix.size() > 3 ||
      publics < 1 || publics > 26) {
    std::cerr << "genlib: bad arguments (N 1..99999, PREFIX up to 3 characters, PUBLICS 1..26)\n";
    return 2;
  }
  const size_t each = static_cast<size_t>(bytes / n);
  std::ofstream lib;
  if (mode == "lib") {
    lib.open(out, std::ios::binary | std::ios::trunc);
    if (!put(lib, {0xA4, 0x01, 0x00, 0x00})) {
      std::cerr << "genlib: cannot write " << out << "\n";
      return 1;
    }
  }
  for (long k = 0; k < n; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05ld", prefix.c_str(), k);
    Bytes m = makemodule(name, each, publics);
    if (mode == "lib") {
      if (!put(lib, m)) return 1;
    } else {
      std::ofstream obj(out + "/" + name + ".OBJ", std::ios::binary | std::ios::trunc);
      if (!put(obj, m)) {
        std::cerr << "genlib: cannot write " << out << "/" << name << ".OBJ\n";
        return 1;
      }
    }
  }
  if (mode == "lib" && !put(lib, {0xA6, 0x01, 0x00, 0x00})) return 1;
  return 0;
}
