// Shared helpers of the library maintenance tests: the expected progress
// lines and a run of the program in the test directory, with drive C: at
// the host root so that names are completed to their full host paths.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/runner.h"

namespace maintfx {

using omfb::Bytes;
using omfb::operator+;
using omfb::bigmod;
using omfb::mod;
using testrun::afterbanner;
using testrun::dosname;

inline std::string checking(const std::string& name) {
  return "Checking integrity of " + name + " . . .\n";
}
inline std::string updating(const std::string& name) {
  return "Updating " + name + ", One Moment Please . . .\n";
}
inline std::string creating(const std::string& name) {
  return "Creating " + name + ", One Moment Please . . .\n";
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
