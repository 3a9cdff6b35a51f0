// NASM's output for the sources under tests/nasm, made by the build on its
// own host (see CMakeLists.txt), so that the tests read the same objects
// on every host, wine's included, where nasm cannot be started.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/runner.h"

namespace nasmobj {

// Where the build put the objects; empty when it found no nasm.
inline std::string folder() {
#ifdef MOXLAR_NASM_OBJS
  return MOXLAR_NASM_OBJS;
#else
  return "";
#endif
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Puts the source CASE/NAME (a path under tests/nasm) into dir as NAME,
// as it was when assembled, and NASM's object of it as obj. False when
// either is missing.
inline bool place(const testrun::TempDir& dir, const std::string& source, const std::string& obj) {
  const std::filesystem::path src(source);
  const std::string text = slurp(std::string(MOXLAR_SOURCE_DIR) + "/tests/nasm/" + source);
  const std::string bytes = slurp(folder() + "/" + src.parent_path().string() + ".obj");
  if (text.empty() || bytes.empty()) return false;
  dir.write(src.filename().string(), text);
  dir.write(obj, bytes);
  return true;
}

// What nasm -v printed when the objects were made.
inline std::string version() { return slurp(folder() + "/version.txt"); }

}  // namespace nasmobj
