// libFuzzer target: the conversion ("!IN OUT") of any bytes as the input
// library. When a converted library is written, it passes the check and
// holds the same modules as the input, their records byte for byte and in
// the same order, without filler. Bit 0 of the input's first byte adds /X
// (both checks then read the extended record set too); the library is the
// rest.
#include "driver/msoption.h"
#include "harness.h"
#include "omf/format.h"

namespace {

// The records of the module at offset, THEADR through MODEND (or MODEND32
// in the extended record set), as they stand in the file, without the zero
// filler between them.
fuzzh::Bytes records(const uint8_t* data, size_t size, size_t at, bool extendedset) {
  fuzzh::Bytes b;
  for (;;) {
    while (at < size && data[at] == 0) ++at;
    if (at + 3 > size) return b;
    const uint8_t type = data[at];
    // Framed as the program frames records: one of length 0 still has its
    // checksum byte, unless it is a library marker.
    const size_t end =
        at + omf::recordsize(type, static_cast<uint16_t>(data[at + 1] | (data[at + 2] << 8)));
    if (end > size) return b;
    b.insert(b.end(), data + at, data + end);
    if (type == 0x8A || (extendedset && type == 0x8B)) return b;
    at = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t insize) {
  if (insize == 0) return 0;
  const bool extendedset = (input[0] & 1) != 0;
  const uint8_t* data = input + 1;
  const size_t size = insize - 1;
  fuzzh::clean();
  fuzzh::put("IN.LIB", data, size);
  std::vector<std::string> args{"moxlar", "!IN", "OUT"};
  if (extendedset) args.push_back("/X");
  std::vector<char*> v = fuzzh::argv(args);
  fuzzh::session([&] {
    int count = static_cast<int>(args.size());
    char** list = v.data();
    count = xoptions(count, list);
    Scan scan = modescan();
    convert(count, list, scan);
  });
  if (!fuzzh::exists("OUT.LIB")) return 0;

  const fuzzh::Bytes out = fuzzh::get("OUT.LIB");
  fuzzh::Checked in = fuzzh::check("IN.LIB", extendedset),
                 conv = fuzzh::check("OUT.LIB", extendedset);
  if (!in.sound || !conv.sound || in.names != conv.names) {
    std::fprintf(stderr, "fuzz: the converted library is not the input's modules\n");
    std::abort();
  }
  // Modules lie back to back in the output: each ends where the next
  // begins, the last before the four end bytes; each holds the records of
  // its module in the input.
  for (size_t i = 0; i < conv.offsets.size(); ++i) {
    size_t from = conv.offsets[i];
    size_t to = i + 1 < conv.offsets.size() ? conv.offsets[i + 1] : out.size() - 4;
    if (from > to || to > out.size() ||
        fuzzh::Bytes(out.begin() + long(from), out.begin() + long(to)) !=
            records(data, size, in.offsets[i], extendedset)) {
      std::fprintf(stderr, "fuzz: module %zu differs after the conversion\n", i);
      std::abort();
    }
  }
  return 0;
}
