// libFuzzer target: a whole librarian run on fuzzed files. The input holds
// a library (LIB.LIB), an object file (X.OBJ), each behind a 16-bit little
// endian length, and then the commands, cut into arguments at blanks and
// line ends behind the library name "lib". Whatever the run does, the
// library is never lost: either it is byte for byte what it was, or it is
// a library that passes the check and the old one is its backup; and
// nothing is written outside the scratch directory.
#include "driver/driver.h"
#include "harness.h"

namespace {

// The next field: a 16-bit length and that many bytes (fewer at the end).
fuzzh::Bytes field(const uint8_t*& data, size_t& size) {
  if (size < 2) {
    data += size;
    size = 0;
    return {};
  }
  size_t n = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  fuzzh::Bytes b(data + 2, data + 2 + n);
  data += 2 + n;
  size -= 2 + n;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzh::Bytes lib = field(data, size);
  const fuzzh::Bytes obj = field(data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = fuzzh::arguments("lib " + text, " \t\r\n", 12, 100);

  fuzzh::clean();
  fuzzh::put("LIB.LIB", lib);
  fuzzh::put("X.OBJ", obj);
  std::vector<char*> v = fuzzh::argv(args);
  fuzzh::session([&] { librarian(static_cast<int>(args.size()), v.data()); });
  // A run given /X may write a library that only the extended set reads.
  const bool extendedset = extended != 0;

  if (fuzzh::get("LIB.LIB") != lib) {
    if (!fuzzh::check("LIB.LIB", extendedset).sound) {
      std::fprintf(stderr, "fuzz: the library was replaced by one that fails the check\n");
      std::abort();
    }
    if (fuzzh::get("LIB.BAK") != lib) {
      std::fprintf(stderr, "fuzz: the library was replaced without its backup\n");
      std::abort();
    }
  }
  return 0;
}
