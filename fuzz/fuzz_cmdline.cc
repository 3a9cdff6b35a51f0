// libFuzzer target: the librarian's command line. The input, cut into
// arguments at line ends and NUL bytes, is parsed and run beside a small
// library and an object file that it may name. Nothing is written outside
// the scratch directory.
#include "driver/driver.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = fuzzh::arguments(text, std::string("\n\0", 2), 16, 200);
  if (args.size() < 2) return 0;
  fuzzh::clean();
  fuzzh::smallfiles();
  std::vector<char*> v = fuzzh::argv(args);
  fuzzh::session([&] { librarian(static_cast<int>(args.size()), v.data()); });
  return 0;
}
