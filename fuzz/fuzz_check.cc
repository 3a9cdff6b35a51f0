// libFuzzer target: every input file goes through the library check, so it
// must survive any bytes. Each input is checked twice, as a library and as
// an object module, with the full report (headers, comments, names, public
// symbols) written to the NUL device, and everything the check left is
// released after each so that memory stays flat over millions of runs.
// Bit 0 of the input's first byte asks for the extended record set; the
// file is the rest.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool extendedset = (data[0] & 1) != 0;
  fuzzh::clean();
  fuzzh::put("IN.LIB", data + 1, size - 1);
  for (int16_t asobject : {0, 1}) {
    fuzzh::session([&] {
      extended = extendedset;
      Scan scan = modescan();
      scan.source = "C:\\IN.LIB";
      scan.in = infp = dos::fopen(scan.source, "rb");
      if (infp == nullptr) std::abort();
      scan.flags = ReportFlags{1, 1, 1, 1, 0};
      scan.object = asobject != 0;
      chkfile(scan, false);
      // The check closes a sound object file itself.
      if (scan.in == nullptr) infp = nullptr;
    });
  }
  return 0;
}
