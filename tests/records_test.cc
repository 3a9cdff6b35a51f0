// The record reading primitives on real files: the length field and its
// sum, stepping over a record with the checksum test (00H gets no
// exception), end of file at every point, and loading a whole record for
// copying, which must agree with skipping on where a record ends.
#include "omf/records.h"

#include "omf_fixture.h"

namespace {

using omffx::Bytes;
using omffx::operator+;
using omfb::record;
using omfb::record_cs;

class Records : public omffx::Reading {
 protected:
  // Opens the bytes and reads the first one as the type byte.
  int opentype(const Bytes& bytes) {
    open(bytes);
    return infp->getc();
  }
};

TEST_F(Records, ReadlenAddsBothBytesToTheSum) {
  opentype(Bytes{0x80, 0x34, 0x12});
  uint16_t length = 0;
  uint8_t sum = 0x80;
  ASSERT_EQ(readlen(length, sum), 1);
  EXPECT_EQ(length, 0x1234);
  EXPECT_EQ(sum, static_cast<uint8_t>(0x80 + 0x34 + 0x12));
  EXPECT_EQ(infp->tell(), 3);
}

TEST_F(Records, ReadlenFailsAtEndOfFile) {
  for (const Bytes& bytes : {Bytes{0x8C}, Bytes{0x8C, 0x05}}) {
    opentype(bytes);
    uint16_t length = 0;
    uint8_t sum = 0;
    EXPECT_EQ(readlen(length, sum), 0) << bytes.size() << " bytes";
    dos::fclose(infp);
    infp = nullptr;
  }
}

TEST_F(Records, Skiprec) {
  struct Case {
    const char* what;
    Bytes bytes;  // the file, from the type byte on
    int result;
    std::string message;  // on the list file
    long after;           // position on return (-1: not checked)
  };
  const Bytes tail{0x55, 0x66};  // the next record's bytes, never read
  const Case cases[] = {
      {"sound record", record(0x8C, {1, 2, 3}) + tail, 1, "", 7},
      {"length 1: only the checksum byte", record(0x9A, {}) + tail, 1, "", 4},
      // 8CH + 00H + 00H + 74H = 100H
      {"length 0: one byte read as the checksum", Bytes{0x8C, 0x00, 0x00, 0x74} + tail, 1, "", 4},
      {"length 0, wrong checksum", Bytes{0x8C, 0x00, 0x00, 0x00} + tail, 0,
       "moxlar: bad checksum in module record type: 8CH\n", 4},
      {"checksum 00H on a record that does not sum to 0",
       record_cs(0xA0, {1, 0, 0, 0x90}, 0x00) + tail, 0,
       "moxlar: bad checksum in module record type: A0H\n", 8},
      {"checksum off by one", record_cs(0x8A, {0x00}, 0x75) + tail, 0,
       "moxlar: bad checksum in module record type: 8AH\n", 5},
      {"end of file in the length field", Bytes{0x8C, 0x04}, 0, "", -1},
      {"end of file in the body", Bytes{0x8C, 0x04, 0x00, 0x01}, 0, "", -1},
      {"end of file at the checksum byte", Bytes{0x8C, 0x04, 0x00, 0x01, 0x02, 0x03}, 0, "", -1},
  };
  for (const Case& k : cases) {
    int type = opentype(k.bytes);
    EXPECT_EQ(skiprec(type), k.result) << k.what;
    if (k.after >= 0) {
      EXPECT_EQ(infp->tell(), k.after) << k.what;
    }
    EXPECT_EQ(listed(), k.message) << k.what;
    dos::fclose(infp);
    infp = nullptr;
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
  }
}

// Lengths above 8000H are plain unsigned lengths: skipping steps over the
// whole body, and loading copies the same bytes, so both end at the same
// place.
TEST_F(Records, LongRecordsSkipAndLoadAlike) {
  for (size_t body : {size_t{0x8000}, size_t{0xFFFE}}) {
    Bytes data(body);
    for (size_t i = 0; i < body; ++i) data[i] = static_cast<uint8_t>(i * 7);
    const Bytes file = record(0xA0, data) + Bytes{0x8A};
    const long end = static_cast<long>(body + 4);

    int type = opentype(file);
    EXPECT_EQ(skiprec(type), 1) << body;
    EXPECT_EQ(infp->tell(), end) << body;
    EXPECT_EQ(infp->getc(), 0x8A) << body;

    infp->rewind();
    infp->getc();
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> rec = loadrec(size);
    ASSERT_NE(rec, nullptr) << body;
    EXPECT_EQ(size, body + 4) << body;
    EXPECT_EQ(Bytes(rec.get(), rec.get() + size), Bytes(file.begin(), file.end() - 1)) << body;
    EXPECT_EQ(infp->tell(), end) << body;
    dos::fclose(infp);
    infp = nullptr;
  }
}

TEST_F(Records, Loadrec) {
  struct Case {
    const char* what;
    Bytes bytes;  // the file, from the type byte on
    bool loaded;
    size_t size;          // the record's bytes: the file's first size bytes
    std::string message;  // on the standard error stream
  };
  const Case cases[] = {
      {"sound record", record(0x96, {0, 4, 'C', 'O', 'D', 'E'}) + Bytes{0x98}, true, 10, ""},
      {"bad checksum: bytes unchanged",
       record_cs(0x90, {0, 1, 1, 'x', 0, 0, 0}, 0x00) + Bytes{0x8A}, true, 11, ""},
      // As when it is skipped, the one byte after the length is the record's.
      {"length 0", Bytes{0x88, 0x00, 0x00, 0x42, 0x8A}, true, 4, ""},
      {"length 0 marker record: no byte after the length", Bytes{0xA4, 0x00, 0x00, 0x80, 0x02},
       true, 3, ""},
      {"end of file after the first length byte", Bytes{0x8C, 0x05}, false, 0,
       "moxlar: error reading record length field\n"},
      {"end of file inside the body", Bytes{0x8C, 0x05, 0x00, 0x01, 0x02}, false, 0,
       "moxlar: error reading module record\n"},
  };
  for (const Case& k : cases) {
    opentype(k.bytes);
    captureerr();
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> rec = loadrec(size);
    EXPECT_EQ(errtext(), k.message) << k.what;
    EXPECT_EQ(rec != nullptr, k.loaded) << k.what;
    if (rec != nullptr) {
      EXPECT_EQ(size, k.size) << k.what;
      EXPECT_EQ(Bytes(rec.get(), rec.get() + size),
                Bytes(k.bytes.begin(), k.bytes.begin() + static_cast<long>(k.size)))
          << k.what;
      EXPECT_EQ(infp->tell(), static_cast<long>(k.size)) << k.what;
    }
    EXPECT_EQ(listed(), "") << k.what;
    dos::fclose(infp);
    infp = nullptr;
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
  }
}

// The copy loops call loadrec record after record, reading each type byte
// themselves: the records of a module come out back to back.
TEST_F(Records, LoadrecWalksAModule) {
  const Bytes module = omfb::module({"HELLO", {"_main"}, 0x20, "a comment"});
  open(module + Bytes{0, 0, 0});
  Bytes copied;
  for (int type = infp->getc(); type >= 0; type = infp->getc()) {
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> rec = loadrec(size);
    ASSERT_NE(rec, nullptr);
    copied.insert(copied.end(), rec.get(), rec.get() + size);
    if (type == 0x8A) break;
  }
  EXPECT_EQ(copied, module);
}

}  // namespace
