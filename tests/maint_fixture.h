// Shared helpers of the library maintenance tests: DOS names of files in a
// test directory, the expected progress lines, small module fixtures and a
// run of the program with a list file.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/runner.h"

namespace maintfx {

using omfb::Bytes;
using omfb::operator+;

// The DOS name of a host path, drive C: standing for the host root.
inline std::string dosname(const std::string& hostpath) {
  std::string s = "C:";
  for (char c : hostpath)
    s += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
inline std::string dosname(const testrun::TempDir& d, const std::string& name) {
  return dosname(d.file(name));
}

// Standard output without the banner (its title line, notice line and the
// empty line after them).
inline std::string afterbanner(const std::string& out) {
  size_t at = out.find("\n\n", 1);
  return at == std::string::npos ? out : out.substr(at + 2);
}

inline std::string checking(const std::string& name) {
  return "Checking integrity of " + name + " . . .\n";
}
inline std::string updating(const std::string& name) {
  return "Updating " + name + ", One Moment Please . . .\n";
}
inline std::string creating(const std::string& name) {
  return "Creating " + name + ", One Moment Please . . .\n";
}

// A module with a segment and the given public symbols.
inline Bytes mod(const std::string& name, const std::vector<std::string>& publics = {},
                 uint16_t segsize = 16) {
  return omfb::module({name, publics, segsize, ""});
}

// A module whose records are large: one LEDATA record per size given, each
// with that many body bytes.
inline Bytes bigmod(const std::string& name, const std::vector<size_t>& sizes) {
  Bytes body = omfb::theadr(name) + omfb::lnames({"", "CODE"}) + omfb::segdef(0xFFF0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes data{1, 0, 0};  // segment index, offset
    data.resize(sizes[i], static_cast<uint8_t>(0x40 + i));
    body = body + omfb::record(0xA0, data);
  }
  return body + omfb::modend();
}
inline Bytes bigmod(const std::string& name, int n, size_t size) {
  return bigmod(name, std::vector<size_t>(static_cast<size_t>(n), size));
}

inline const Bytes& emptylib() {
  static const Bytes bytes{0xA4, 0x01, 0x00, 0x00, 0xA6, 0x01, 0x00, 0x00};
  return bytes;
}

inline testrun::Result moxlar(const testrun::TempDir& d, const std::vector<std::string>& args,
                              const std::string& input = "") {
  testrun::Options o;
  o.args = args;
  o.input = input;
  return testrun::run(d, o);
}

}  // namespace maintfx
