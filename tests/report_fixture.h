// Shared helpers of the report, check, examiner and converter tests: a run
// of the program with drive C: at the test directory (so completed names
// are short and known: C:\LIB.LIB) and the report's position lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/runner.h"

namespace rptfx {

using omfb::Bytes;
using omfb::operator+;
using omfb::mod;
using testrun::afterbanner;
using testrun::BANNER;

inline const std::string DASHES(80, '-');

inline testrun::Options options(const testrun::TempDir& dir, const std::vector<std::string>& args,
                                const std::string& input = "") {
  return testrun::onc(dir, args, input);
}

inline testrun::Result moxlar(const testrun::TempDir& dir, const std::vector<std::string>& args,
                              const std::string& input = "") {
  return testrun::run(dir, options(dir, args, input));
}

// The position and size lines of one library module.
inline std::string libtail(const std::string& offset, const std::string& hex,
                           const std::string& dec) {
  return "\nOffset: " + offset + "H.  Code and data size: " + hex + "H (" + dec + ") bytes\n\n" +
         DASHES;
}

}  // namespace rptfx
