// libFuzzer target: the response file reader ("@IN.RSP") on any bytes as
// the response file, beside a small library and an object file it may name,
// and whatever run the file then asks for. Nothing is written outside the
// scratch directory.
#include "driver/driver.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzh::clean();
  fuzzh::smallfiles();
  fuzzh::put("IN.RSP", data, size);
  fuzzh::session([&] { readres("IN.RSP"); });
  return 0;
}
