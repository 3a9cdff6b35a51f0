// The fixture of the in-process tests of the DOS service layer: a fresh
// host directory (no point in its path) that is the working directory for
// the test, with every MOXLAR_* variable cleared and the layer's idea of
// the working directory dropped on the way in and out.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace platfx {

inline const char* const kVars[] = {"MOXLAR_DRIVE_C", "MOXLAR_DRIVE_D", "MOXLAR_DRIVE_E",
                                    "MOXLAR_DRIVE_F", "MOXLAR_DRIVE_Q", "MOXLAR_PRN",
                                    "MOXLAR_AUX"};

class HostDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pltXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    saved_cwd_ = std::filesystem::current_path();
    for (const char* v : kVars) ::unsetenv(v);
    std::filesystem::current_path(root_);
    dos::forgetcwd();
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    dos::forgetcwd();
    for (const char* v : kVars) ::unsetenv(v);
    std::filesystem::remove_all(root_);
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }

  std::string root_;
  std::filesystem::path saved_cwd_;
};

// Writes the bytes to a DOS file through the layer; false when the open,
// the write or the close fails.
inline bool writedos(const char* name, const std::string& bytes, const char* mode = "wb") {
  dos::Stream* s = dos::fopen(name, mode);
  if (!s) return false;
  bool ok = s->write(bytes.data(), 1, bytes.size()) == bytes.size();
  return dos::fclose(s) == 0 && ok;
}

}  // namespace platfx
