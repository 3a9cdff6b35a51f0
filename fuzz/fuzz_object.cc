// libFuzzer target: the object module examiner ("#IN(hcns)") on any bytes
// as the object file, with its whole report written to the NUL device.
// Bit 0 of the input's first byte adds /X; the file is the rest.
#include "driver/msoption.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzh::clean();
  fuzzh::put("IN.OBJ", data + 1, size - 1);
  std::vector<std::string> args{"moxlar", "#IN(hcns)"};
  if ((data[0] & 1) != 0) args.push_back("/X");
  std::vector<char*> v = fuzzh::argv(args);
  fuzzh::session([&] {
    int count = static_cast<int>(args.size());
    char** list = v.data();
    count = xoptions(count, list);
    Scan scan = modescan();
    examine(count, list, scan);
  });
  return 0;
}
