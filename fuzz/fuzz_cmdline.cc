// libFuzzer target: the librarian's command line. The input, cut into
// arguments at line ends and NUL bytes, is parsed and run beside a small
// library and an object file that it may name. Nothing is written outside
// the scratch directory.
#include "driver/driver.h"
#include "harness.h"
#include "support/omf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzh::Bytes lib =
      omfb::moxlib({omfb::module({"A", {"_a"}, 8, "first"}), omfb::module({"B", {"_b"}, 4, ""})});
  static const fuzzh::Bytes obj = omfb::module({"X", {"_x"}, 2, ""});
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = fuzzh::arguments(text, std::string("\n\0", 2), 16, 200);
  if (args.size() < 2) return 0;
  fuzzh::clean();
  fuzzh::put("LIB.LIB", lib);
  fuzzh::put("X.OBJ", obj);
  fuzzh::begin();
  std::vector<char*> v = fuzzh::argv(args);
  fuzzh::run([&] { librarian(static_cast<int>(args.size()), v.data()); });
  fuzzh::end();
  fuzzh::confined();
  return 0;
}
