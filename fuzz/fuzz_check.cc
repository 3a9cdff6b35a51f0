// libFuzzer target: every input file goes through the library check, so it
// must survive any bytes. Each input is checked twice, as a library and as
// an object module, with the full report (headers, comments, names, public
// symbols) written to the NUL device, and everything the check left is
// released after each so that memory stays flat over millions of runs.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzh::clean();
  fuzzh::put("IN.LIB", data, size);
  for (int16_t asobject : {0, 1}) {
    fuzzh::session([&] {
      std::strcpy(olib, "C:\\IN.LIB");
      infp = dos::fopen(olib, "rb");
      if (infp == nullptr) std::abort();
      hflag = cflag = nflag = sflag = 1;
      libmode = static_cast<int16_t>(!asobject);
      objmode = asobject;
      chkfile();
    });
  }
  return 0;
}
