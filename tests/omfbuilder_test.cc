// The OMF builders that every other test relies on: the record frame, the
// checksum rule, and where records stand in both library layouts.
#include <gtest/gtest.h>

#include <numeric>

#include "support/omf_builder.h"

namespace {

using omfb::Bytes;
using omfb::operator+;

unsigned sum8(const Bytes& b) { return std::accumulate(b.begin(), b.end(), 0u) & 0xFF; }
unsigned len16(const Bytes& b, size_t at) { return b[at + 1] | b[at + 2] << 8; }

// Walks the records from at to end, returning the offset of each.
std::vector<size_t> frames(const Bytes& b, size_t at, size_t end) {
  std::vector<size_t> out;
  while (at < end) {
    out.push_back(at);
    at += len16(b, at) + 3;
  }
  EXPECT_EQ(at, end) << "records overrun the span";
  return out;
}

TEST(OmfBuilder, EveryRecordSumsToZero) {
  struct Case {
    const char* what;
    Bytes rec;
    uint8_t type;
  } cases[] = {
      {"theadr", omfb::theadr("hello"), 0x80},
      {"empty theadr", omfb::theadr(""), 0x80},
      {"coment", omfb::coment("Made by hand", 0x40, 0x12), 0x88},
      {"lnames", omfb::lnames({"", "_TEXT", "CODE"}), 0x96},
      {"pubdef", omfb::pubdef({"_main", "_puts"}), 0x90},
      {"segdef", omfb::segdef(0x1234), 0x98},
      {"absolute segdef", omfb::segdef(0x10, 0x00), 0x98},
      {"modend", omfb::modend(), 0x8A},
      {"raw", omfb::record(0xA0, Bytes(300, 0xFF)), 0xA0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rec[0], c.type);
    EXPECT_EQ(len16(c.rec, 0) + 3, c.rec.size());
    EXPECT_EQ(sum8(c.rec), 0u);
  }
}

TEST(OmfBuilder, RecordBytesAreExact) {
  EXPECT_EQ(omfb::theadr("AB"), (Bytes{0x80, 0x04, 0x00, 0x02, 'A', 'B', 0xF7}));
  EXPECT_EQ(omfb::modend(), (Bytes{0x8A, 0x02, 0x00, 0x00, 0x74}));
  // Group 0, segment 1: no base frame; offset 0 and type 0 after the name.
  EXPECT_EQ(omfb::pubdef({"X"}), (Bytes{0x90, 0x08, 0x00, 0x00, 0x01, 0x01, 'X', 0, 0, 0, 0x0E}));
  EXPECT_EQ(omfb::segdef(0x0102), (Bytes{0x98, 0x07, 0x00, 0x28, 0x02, 0x01, 1, 2, 1, 0x32}));
  EXPECT_EQ(omfb::segdef(0x0102, 0x00),
            (Bytes{0x98, 0x0A, 0x00, 0x00, 0, 0, 0, 0x02, 0x01, 1, 2, 1, 0x57}));
}

TEST(OmfBuilder, ChosenChecksumIsKept) {
  Bytes r = omfb::record_cs(0x8C, {1, 2, 3}, 0x00);
  EXPECT_EQ(r, (Bytes{0x8C, 0x04, 0x00, 1, 2, 3, 0x00}));
  EXPECT_NE(sum8(r), 0u);
}

TEST(OmfBuilder, ModuleIsTheadrToModend) {
  Bytes m = omfb::module({"hello", {"_hello"}, 0x20, "note"});
  auto at = frames(m, 0, m.size());
  std::vector<uint8_t> types;
  for (size_t a : at) types.push_back(m[a]);
  EXPECT_EQ(types, (std::vector<uint8_t>{0x80, 0x88, 0x96, 0x98, 0x90, 0x8A}));
  Bytes bare = omfb::module({"x", {}, 0, ""});
  types.clear();
  for (size_t a : frames(bare, 0, bare.size())) types.push_back(bare[a]);
  EXPECT_EQ(types, (std::vector<uint8_t>{0x80, 0x96, 0x98, 0x8A}));
}

TEST(OmfBuilder, MoxlibWrapsModulesInMarkers) {
  Bytes a = omfb::module({"a", {}, 1, ""}), b = omfb::module({"b", {}, 2, ""});
  Bytes lib = omfb::moxlib({a, b});
  EXPECT_EQ(lib, (Bytes{0xA4, 1, 0, 0} + a + b + Bytes{0xA6, 1, 0, 0}));
  EXPECT_EQ(omfb::moxlib({}), (Bytes{0xA4, 1, 0, 0, 0xA6, 1, 0, 0}));
}

TEST(OmfBuilder, MslibAlignsEveryModuleToItsPage) {
  Bytes a = omfb::module({"alpha", {"_a"}, 5, ""});
  Bytes b = omfb::module({"beta", {"_b", "_c"}, 7, "a comment long enough to pass a page"});
  for (uint16_t page : {16, 32, 512, 1024}) {
    SCOPED_TRACE(page);
    Bytes dict(1024, 0x5A);
    Bytes lib = omfb::mslib({a, b}, page, dict);
    // Header fills the first page, checksum byte 00H.
    EXPECT_EQ(lib[0], 0xF0);
    EXPECT_EQ(len16(lib, 0), page - 3u);
    EXPECT_EQ(lib[page - 1], 0x00);
    // Each module starts on a page boundary and is followed by zeros only.
    size_t at = page;
    for (const Bytes* m : {&a, &b}) {
      EXPECT_EQ(at % page, 0u);
      ASSERT_LE(at + m->size(), lib.size());
      EXPECT_TRUE(std::equal(m->begin(), m->end(), lib.begin() + static_cast<long>(at)));
      at += m->size();
      while (at % page) EXPECT_EQ(lib[at++], 0) << "filler at " << at;
    }
    // The end record, then the dictionary on a 512-byte (and page) boundary.
    EXPECT_EQ(lib[at], 0xF1);
    size_t dictat = at + len16(lib, at) + 3;
    EXPECT_EQ(dictat % 512, 0u);
    EXPECT_EQ(dictat % page, 0u);
    EXPECT_EQ(lib.size(), dictat + dict.size());
    EXPECT_TRUE(std::equal(dict.begin(), dict.end(), lib.begin() + static_cast<long>(dictat)));
    // The header names the dictionary as MS LIB does.
    EXPECT_EQ(lib[3] | lib[4] << 8 | lib[5] << 16 | lib[6] << 24, static_cast<long>(dictat));
    EXPECT_EQ(lib[7] | lib[8] << 8, 2);
  }
}

}  // namespace
