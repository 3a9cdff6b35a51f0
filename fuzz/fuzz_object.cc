// libFuzzer target: the object module examiner ("#IN(hcns)") on any bytes
// as the object file, with its whole report written to the NUL device.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzh::clean();
  fuzzh::put("IN.OBJ", data, size);
  std::vector<std::string> args{"moxlar", "#IN(hcns)"};
  std::vector<char*> v = fuzzh::argv(args);
  fuzzh::session([&] {
    Scan scan = modescan();
    examine(2, v.data(), scan);
  });
  return 0;
}
