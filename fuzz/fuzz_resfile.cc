// libFuzzer target: the response file reader ("@IN.RSP") on any bytes as
// the response file, beside a small library and an object file it may name,
// and whatever run the file then asks for. Nothing is written outside the
// scratch directory.
#include "driver/driver.h"
#include "harness.h"
#include "support/omf_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzh::Bytes lib =
      omfb::moxlib({omfb::module({"A", {"_a"}, 8, "first"}), omfb::module({"B", {"_b"}, 4, ""})});
  static const fuzzh::Bytes obj = omfb::module({"X", {"_x"}, 2, ""});
  fuzzh::clean();
  fuzzh::put("LIB.LIB", lib);
  fuzzh::put("X.OBJ", obj);
  fuzzh::put("IN.RSP", data, size);
  fuzzh::begin();
  fuzzh::run([&] { readres("IN.RSP"); });
  fuzzh::end();
  fuzzh::confined();
  return 0;
}
