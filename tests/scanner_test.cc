// The record scanner and the detail parsers on real files, driven the way
// the library check drives them: which type bytes are known, the library
// markers and zero filler of both layouts, the catalogue entries that
// THEADR makes, and what COMENT, LNAMES, PUBDEF and SEGDEF add to them.
#include "omf/scanner.h"

#include <cstdlib>
#include <new>

#include "omf/details.h"
#include "omf/msscan.h"
#include "omf/records.h"
#include "omf_fixture.h"
#include "support/runner.h"

// The program allocates with new (std::nothrow); these stand-ins let a test
// make the next such allocation fail. -1: none fails.
static int nothrowleft = -1;
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (nothrowleft == 0) return nullptr;
  if (nothrowleft > 0) --nothrowleft;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (nothrowleft == 0) return nullptr;
  if (nothrowleft > 0) --nothrowleft;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using omffx::Bytes;
using omffx::operator+;
using omfb::coment;
using omfb::lnames;
using omfb::pubdef;
using omfb::record;
using omfb::record_cs;
using omfb::segdef;
using omfb::theadr;
using omffx::Outcome;

class Scanner : public omffx::Reading {
 protected:
  // Side k of a test of two scans at once: its library in a file of its
  // own, read by a context of its own into a catalogue of its own, with a
  // list file of its own.
  void openside(int k, const Bytes& bytes, const char* source, Scan& scan, std::string& list) {
    const std::string name = dir_ + "/SIDE" + std::to_string(k) + ".LIB";
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    list = dir_ + "/LIST" + std::to_string(k) + ".TXT";
    scan.in = dos::fopen(omffx::dosname(name).c_str(), "rb");
    scan.list = dos::fopen(omffx::dosname(list).c_str(), "wt");
    ASSERT_NE(scan.in, nullptr);
    ASSERT_NE(scan.list, nullptr);
    scan.source = source;
    scan.catalogue = newcatalogue("test catalogue");
  }
};

// Every value a type byte can have: the 34 known ones are read as records,
// every other one fails at once with nothing read and nothing printed.
TEST_F(Scanner, KnownTypeBytes) {
  cflag = nflag = 1;
  auto known = [](int t) {
    return t == 0x00 || (t >= 0x6E && t <= 0xAA && t % 2 == 0) || t == 0xF0 || t == 0xF1;
  };
  // A sound record of each type, as its parser reads it.
  auto sample = [](int t) -> Bytes {
    switch (t) {
      case 0x00:
        return Bytes{0x00, 0x00, 0x00} + record(0x8C, {1, 'x'});
      case 0x80:
        return theadr("N");
      case 0x88:
        return coment("text");
      case 0x90:
        return pubdef({"_sym"});
      case 0x96:
        return lnames({"CODE"});
      case 0x98:
        return segdef(0x10);
      default:
        return record(static_cast<uint8_t>(t), {1, 2, 3});
    }
  };
  int accepted = 0;
  for (int t = 0; t < 256; ++t) {
    const Bytes first = theadr("M");
    const Bytes rec = sample(t);
    open(first + rec + Bytes{0x8A});
    ASSERT_EQ(scanrec(infp->getc()), 1);
    int result = scanrec(infp->getc());
    long after = static_cast<long>(first.size() + (known(t) ? rec.size() : 1));
    EXPECT_EQ(result, known(t) ? 1 : 0) << std::hex << t;
    EXPECT_EQ(infp->tell(), after) << std::hex << t;
    accepted += result;
    dos::fclose(infp);
    infp = nullptr;
  }
  EXPECT_EQ(accepted, 34);
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(scanrec(-1), 0);
}

TEST_F(Scanner, LibraryMarkers) {
  struct Case {
    const char* what;
    Bytes bytes;
    Outcome outcome;
    int16_t libend;
  };
  const Case cases[] = {
      {"empty library", omfb::moxlib({}), {true, 0xA6}, 1},
      {"markers are never checksum-tested",
       Bytes{0xA4, 0x01, 0x00, 0x5A, 0xA6, 0x01, 0x00, 0xFF},
       {true, 0xA6},
       1},
      {"either header with either end",
       Bytes{0xF0, 0x01, 0x00, 0x00, 0xA6, 0x01, 0x00, 0x00},
       {true, 0xA6},
       1},
      {"no header needed",
       theadr("A") + omfb::modend() + Bytes{0xF1, 0x02, 0x00, 0x00, 0x00},
       {true, 0xF1},
       1},
      {"a header after an end record clears it",
       Bytes{0xA6, 0x01, 0x00, 0x00, 0xA4, 0x01, 0x00, 0x00},
       {true, 0xA6},
       1},
      {"end of file inside the end record",
       Bytes{0xA4, 0x01, 0x00, 0x00, 0xA6, 0x03, 0x00, 0x00},
       {false, 0xA6},
       0},
      {"end of file in its length", Bytes{0xA6, 0x01}, {false, 0xA6}, 0},
      {"no end record",
       Bytes{0xA4, 0x01, 0x00, 0x00} + theadr("A") + omfb::modend(),
       {false, -1},
       0},
  };
  for (const Case& k : cases) {
    open(k.bytes);
    libend = 0;
    EXPECT_EQ(scan(), k.outcome) << k.what;
    EXPECT_EQ(libend, k.libend) << k.what;
    dos::fclose(infp);
    infp = nullptr;
  }
  EXPECT_EQ(listed(), "");

  // Scanned record by record, a header record sets libend back to 0.
  open(Bytes{0xA6, 0x01, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00});
  EXPECT_EQ(scanrec(infp->getc()), 1);
  EXPECT_EQ(libend, 1);
  EXPECT_EQ(scanrec(infp->getc()), 1);
  EXPECT_EQ(libend, 0);
}

TEST_F(Scanner, ZeroFiller) {
  struct Case {
    const char* what;
    Bytes bytes;
    Outcome outcome;
    long after;  // position when the scan ends
  };
  const Bytes a = theadr("A") + omfb::modend();
  const Case cases[] = {
      {"before the first record", Bytes(5, 0) + omfb::moxlib({a}), {true, 0xA6}, 5 + 4 + 11 + 4},
      // A record after filler is read within the filler's call: the last
      // type byte the check read is 00H.
      {"between records",
       theadr("A") + Bytes(3, 0) + omfb::modend() + Bytes{0, 0xA6, 1, 0, 0},
       {true, 0x00},
       6 + 3 + 5 + 1 + 4},
      {"before the end record",
       Bytes{0xA4, 1, 0, 0} + a + Bytes(4, 0) + Bytes{0xA6, 1, 0, 0},
       {true, 0x00},
       4 + 11 + 4 + 4},
      {"the first byte after it is the type byte",
       a + Bytes{0, 0, 0x8B, 0x01, 0x00, 0x74},
       {false, 0x00},
       11 + 3},
      {"end of file inside filler", a + Bytes(7, 0), {false, 0x00}, 11 + 7},
  };
  for (const Case& k : cases) {
    open(k.bytes);
    EXPECT_EQ(scan(), k.outcome) << k.what;
    EXPECT_EQ(infp->tell(), k.after) << k.what;
    dos::fclose(infp);
    infp = nullptr;
  }
  EXPECT_EQ(listed(), "");
}

TEST_F(Scanner, OwnLayoutLibrary) {
  const Bytes c = omfb::module({"charlie", {"_c"}, 3, ""});
  const Bytes a = omfb::module({"alpha", {"_a"}, 1, ""});
  const Bytes b = omfb::module({"bravo", {"_b"}, 2, ""});
  open(omfb::moxlib({c, a, b}));
  EXPECT_EQ(scan(), (Outcome{true, 0xA6}));
  EXPECT_EQ(modules(), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
  const int32_t atc = 4;
  const int32_t ata = atc + static_cast<int32_t>(c.size());
  const int32_t atb = ata + static_cast<int32_t>(a.size());
  EXPECT_EQ(offsets(), (std::vector<int32_t>{ata, atb, atc}));
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
    EXPECT_STREQ(m->srcfile, "C:\\WORK\\TEST.LIB");
    EXPECT_EQ(m->size, static_cast<uint32_t>(m->name[0] - 'A' + 1)) << m->name;
  }
  EXPECT_EQ(newmod->offset, atb);  // the last one read
  // Nothing after the end record is read.
  EXPECT_EQ(infp->tell(), atb + static_cast<long>(b.size()) + 4);
}

// Each reading has a context of its own: two files scanned record by
// record in turn, each into its own catalogue, come out as each does alone,
// entries naming their own file, details in their own modules, and a bad
// record reported on the list of its own scan only.
TEST_F(Scanner, TwoScansSideBySideKeepApart) {
  struct Side {
    Bytes bytes;
    const char* source;
    std::vector<std::string> modules;
    std::vector<std::vector<std::string>> symbols;
  };
  const Bytes bad = omfb::theadr("BAD") + record_cs(0x8C, {1, 'x'}, 0x00) + omfb::modend();
  Side sides[] = {
      {omfb::moxlib(
           {omfb::module({"zulu", {"_z"}, 3, "z"}), omfb::module({"alpha", {"_a"}, 1, ""})}),
       "C:\\ONE.LIB",
       {"ALPHA", "ZULU"},
       {{"_a"}, {"_z"}}},
      {omfb::moxlib({omfb::module({"mike", {"_m1", "_m2"}, 2, "m"})}) + bad,
       "C:\\TWO.LIB",
       {"MIKE"},
       {{"_m1", "_m2"}}},
  };
  Scan scans[2];
  std::string lists[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_NO_FATAL_FAILURE(openside(k, sides[k].bytes, sides[k].source, scans[k], lists[k]));
    scans[k].flags.c = scans[k].flags.n = 1;
  }
  // In turn, until each has read its end record.
  for (bool more = true; more;) {
    more = false;
    for (Scan& sc : scans) {
      if (sc.libend) continue;
      more = true;
      ASSERT_EQ(::scanrec(sc, sc.in->getc()), 1);
    }
  }
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> got;
    std::vector<std::vector<std::string>> symbols;
    for (const ModuleNode* m = scans[k].catalogue->next; m != nullptr; m = m->next) {
      got.push_back(m->name);
      symbols.push_back(names(m->symlist));
      EXPECT_STREQ(m->srcfile, sides[k].source);
    }
    EXPECT_EQ(got, sides[k].modules) << k;
    EXPECT_EQ(symbols, sides[k].symbols) << k;
  }
  // The second file goes on past its end record with a damaged module,
  // which only its own scan sees.
  EXPECT_EQ(::scanrec(scans[1], scans[1].in->getc()), 1);
  EXPECT_EQ(::scanrec(scans[1], scans[1].in->getc()), 0);
  for (int k = 0; k < 2; ++k) {
    dos::fclose(scans[k].in);
    dos::fclose(scans[k].list);
    freecatalogue(scans[k].catalogue);
  }
  EXPECT_EQ(omffx::slurp(lists[0]), "");
  EXPECT_EQ(omffx::slurp(lists[1]), "moxlar: bad checksum in module record type: 8CH\n");
}

// The same with the extended record set and the Microsoft layout's facts:
// what each module's reading keeps (its names list for the COMDAT name
// indexes, the Easy OMF-386 width, the COMDAT names it has given, the names
// for the dictionary, the module still open) belongs to its own scan. Read
// in turn, the first file's Easy OMF-386 marker must not widen the second's
// PUBDEF, nor one's names list or COMDATs stand in the other's.
TEST_F(Scanner, TwoExtendedScansSideBySideKeepApart) {
  using omfb::comdat;
  using omfb::publics;
  using omfb::xmodule;
  struct Side {
    Bytes bytes;
    const char* source;
    // Of each module in catalogue order: its symbols, and its names for the
    // Microsoft layout (the THEADR name first, then in record order).
    std::vector<std::vector<std::string>> symbols;
    std::vector<std::vector<std::string>> msnames;
  };
  Side sides[] = {
      {omfb::moxlib({xmodule(
           "easy",
           omfb::easyomf() + publics(0x90, {"_e"}, 4) + comdat(0xC2, 0, 3) + comdat(0xC2, 0, 4),
           {"_one", "_same"})}),
       "C:\\ONE.LIB",
       {{"_e", "_one", "_same"}},
       {{"easy", "_e", "_one", "_same"}}},
      {omfb::moxlib(
           {xmodule("plain", publics(0x90, {"_p"}, 2) + comdat(0xC2, 0, 4) + comdat(0xC2, 0, 5),
                    {"_x", "_two", "_same"}),
            xmodule("next", comdat(0xC3, 0, 3), {"_three"})}),
       "C:\\TWO.LIB",
       {{"_three"}, {"_p", "_same", "_two"}},
       {{"next", "_three"}, {"plain", "_p", "_two", "_same"}}},
  };
  Scan scans[2];
  std::string lists[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_NO_FATAL_FAILURE(openside(k, sides[k].bytes, sides[k].source, scans[k], lists[k]));
    scans[k].extended = scans[k].msfacts = true;
  }
  // In turn, as the library check reads each record, until each has read
  // its end record.
  for (bool more = true; more;) {
    more = false;
    for (Scan& sc : scans) {
      if (sc.libend) continue;
      more = true;
      const int type = sc.in->getc();
      const long at = sc.in->tell() - 1;
      ASSERT_EQ(::scanrec(sc, type), 1) << sc.source << " at " << at;
      if (msrecords(type)) msscanned(sc, type, at);
    }
  }
  for (int k = 0; k < 2; ++k) {
    std::vector<std::vector<std::string>> symbols, ms;
    for (const ModuleNode* m = scans[k].catalogue->next; m != nullptr; m = m->next) {
      symbols.push_back(names(m->symlist));
      const MsModule* facts = msmodule(m);
      ASSERT_NE(facts, nullptr) << m->name;
      EXPECT_TRUE(facts->complete) << m->name;
      ms.emplace_back();
      facts->eachname(msnames(), [&](std::string_view n) { ms.back().emplace_back(n); });
    }
    EXPECT_EQ(symbols, sides[k].symbols) << k;
    EXPECT_EQ(ms, sides[k].msnames) << k;
    dos::fclose(scans[k].in);
    dos::fclose(scans[k].list);
    freecatalogue(scans[k].catalogue);
    EXPECT_EQ(omffx::slurp(lists[k]), "") << k;
  }
}

TEST_F(Scanner, MicrosoftLayoutLibrary) {
  for (uint16_t page : {uint16_t{16}, uint16_t{32}, uint16_t{512}}) {
    const Bytes y = omfb::module({"yankee", {"_y"}, 0x100, "from y.c"});
    const Bytes x = omfb::module({"xray", {"_x1", "_x2"}, 0x200, ""});
    // The dictionary after the end record may hold anything.
    const Bytes lib = omfb::mslib({y, x}, page, Bytes(512, 0x8B));
    open(lib);
    // The end record follows filler: the last type byte read is 00H.
    EXPECT_EQ(scan(), (Outcome{true, 0x00})) << page;
    EXPECT_EQ(modules(), (std::vector<std::string>{"XRAY", "YANKEE"})) << page;
    for (int32_t at : offsets()) {
      EXPECT_EQ(at % page, 0) << page;
      EXPECT_EQ(lib[static_cast<size_t>(at)], 0x80) << page;
    }
    EXPECT_EQ(offsets()[1], page) << page;  // the first module, after the header page
    dos::fclose(infp);
    infp = nullptr;
    freecatalogue(modlist);
    modlist = newcatalogue("test catalogue");
  }
  EXPECT_EQ(listed(), "");
}

TEST_F(Scanner, CatalogueOrderOfEqualAndEmptyNames) {
  std::vector<Bytes> mods;
  std::vector<int32_t> at;  // where each module begins
  int32_t pos = 4;
  for (const char* name : {"B", "", "b", "A", "B.OBJ"}) {
    mods.push_back(theadr(name) + omfb::modend());
    at.push_back(pos);
    pos += static_cast<int32_t>(mods.back().size());
  }
  open(omfb::moxlib(mods));
  EXPECT_EQ(scan(), (Outcome{true, 0xA6}));
  EXPECT_EQ(modules(), (std::vector<std::string>{"", "A", "B", "B", "B"}));
  // The three B modules in file order.
  EXPECT_EQ(offsets(), (std::vector<int32_t>{at[1], at[3], at[0], at[2], at[4]}));
}

TEST_F(Scanner, ModuleNames) {
  struct Case {
    std::string raw;
    std::string name;
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const Case cases[] = {
      {"foo", "FOO"},
      {"..\\SRC\\foo.c", "..\\SRC\\FOO"},
      {"a.b.c", "A.B"},
      {"", ""},
      {".hidden", ""},
      {"Mixed_Case-09\xE4z", "MIXED_CASE-09\xE4Z"},
      {forty, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      // Cut at the last point first, then to 32 characters.
      {forty + ".obj", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {"short.name" + forty, "SHORT"},
      {std::string(255, 'q'), std::string(32, 'Q')},
      // The name ends at its first zero byte; a point after it does not count.
      {std::string("ab\0c.d", 6), "AB"},
      {std::string("a.b\0c", 5), "A"},
  };
  for (const Case& k : cases) {
    open(theadr(k.raw) + omfb::modend());
    newmod = nullptr;
    EXPECT_EQ(scan(true), (Outcome{true, 0x8A})) << k.raw;
    ASSERT_NE(newmod, nullptr) << k.raw;
    EXPECT_EQ(std::string(newmod->name), k.name) << k.raw;
    EXPECT_EQ(newmod->offset, 0) << k.raw;
    EXPECT_EQ(newmod->size, 0u) << k.raw;
    for (const void* list :
         {static_cast<const void*>(newmod->lnklist), static_cast<const void*>(newmod->symlist),
          static_cast<const void*>(newmod->comlist)})
      EXPECT_NE(list, nullptr) << k.raw;
    EXPECT_EQ(newmod->lnklist->next, nullptr);
    EXPECT_EQ(newmod->symlist->next, nullptr);
    EXPECT_EQ(newmod->comlist->next, nullptr);
    dos::fclose(infp);
    infp = nullptr;
  }
  EXPECT_EQ(listed(), "");
}

TEST_F(Scanner, TheadrFailures) {
  const Bytes before = theadr("FIRST") + omfb::modend();
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> catalogued;
    std::string current;  // newmod's name
    std::string message;
  };
  const Case cases[] = {
      {"end of file in the length", before + Bytes{0x80, 0x05}, {"FIRST"}, "FIRST", ""},
      {"end of file before the name length",
       before + Bytes{0x80, 0x05, 0x00},
       {"FIRST"},
       "FIRST",
       ""},
      {"end of file inside the name: nothing catalogued",
       before + Bytes{0x80, 0x05, 0x00, 0x04, 'a', 'b'},
       {"FIRST"},
       "FIRST",
       ""},
      {"end of file at the checksum: catalogued",
       before + Bytes{0x80, 0x05, 0x00, 0x03, 'a', 'b', 'c'},
       {"ABC", "FIRST"},
       "ABC",
       ""},
      {"wrong checksum: catalogued and current",
       before + record_cs(0x80, {3, 'z', 'e', 'd'}, 0x00),
       {"FIRST", "ZED"},
       "ZED",
       "moxlar: bad checksum in module record type 80H (THEADR)\n"},
      // The byte after the name is not this record's checksum, even though
      // the sum works out: 80H + 04H + 00H + 01H + 'Q' (51H) + 2AH = 100H.
      {"length longer than the name",
       before + Bytes{0x80, 0x04, 0x00, 0x01, 'Q', 0x2A, 0x00},
       {"FIRST", "Q"},
       "Q",
       "moxlar: bad checksum in module record type 80H (THEADR)\n"},
  };
  for (const Case& k : cases) {
    open(k.bytes);
    EXPECT_FALSE(scan().sound) << k.what;
    EXPECT_EQ(modules(), k.catalogued) << k.what;
    ASSERT_NE(newmod, nullptr) << k.what;
    EXPECT_EQ(std::string(newmod->name), k.current) << k.what;
    EXPECT_EQ(listed(), k.message) << k.what;
    dos::fclose(infp);
    infp = nullptr;
    freecatalogue(modlist);
    modlist = newcatalogue("test catalogue");
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
  }
}

TEST_F(Scanner, EndOfFileInsideTheFirstNameLeavesNoCurrentModule) {
  open(Bytes{0x80, 0x05, 0x00, 0x04, 'a'});
  EXPECT_EQ(scan(true), (Outcome{false, 0x80}));
  EXPECT_EQ(newmod, nullptr);
  EXPECT_EQ(modlist->next, nullptr);
}

TEST_F(Scanner, ModendFlag) {
  // Set by MODEND even when its checksum then fails; cleared by a sound
  // THEADR only.
  open(theadr("A") + record_cs(0x8A, {0}, 0x00) + record_cs(0x80, {1, 'B'}, 0) + theadr("C"));
  modend = 1;
  EXPECT_EQ(scanrec(infp->getc()), 1);
  EXPECT_EQ(modend, 0);
  EXPECT_EQ(scanrec(infp->getc()), 0);
  EXPECT_EQ(modend, 1);
  EXPECT_EQ(scanrec(infp->getc()), 0);
  EXPECT_EQ(modend, 1);
  EXPECT_EQ(scanrec(infp->getc()), 1);
  EXPECT_EQ(modend, 0);
  EXPECT_EQ(listed(),
            "moxlar: bad checksum in module record type: 8AH\n"
            "moxlar: bad checksum in module record type 80H (THEADR)\n");
}

// Detail records before the file's first THEADR have no module to go to.
// Public symbols and sizes always count, so their records fail like an
// unknown type byte; comments and names are stepped over with their
// checksum test, whatever the report flags, and the scan goes on.
TEST_F(Scanner, DetailRecordBeforeTheFirstModule) {
  struct Case {
    Bytes rec;
    bool sound;
  };
  const Case cases[] = {
      {coment("c"), true},
      {lnames({"L"}), true},
      {pubdef({"_p"}), false},
      {segdef(4), false},
  };
  for (int16_t flags : {0, 1}) {
    for (const Case& k : cases) {
      cflag = nflag = flags;
      open(k.rec + theadr("A") + omfb::modend());
      if (k.sound) {
        EXPECT_EQ(scan(true), (Outcome{true, 0x8A})) << std::hex << int{k.rec[0]};
        EXPECT_EQ(modules(), std::vector<std::string>{"A"});
        EXPECT_EQ(newmod->comlist->next, nullptr);
        EXPECT_EQ(newmod->lnklist->next, nullptr);
      } else {
        EXPECT_EQ(scan(true), (Outcome{false, k.rec[0]})) << std::hex << int{k.rec[0]};
        EXPECT_EQ(infp->tell(), 1) << std::hex << int{k.rec[0]};
        EXPECT_EQ(modlist->next, nullptr);
      }
      dos::fclose(infp);
      infp = nullptr;
      freecatalogue(modlist);
      modlist = newcatalogue("test catalogue");
    }
  }
  // Stepped over, they still get the checksum test.
  cflag = nflag = 1;
  open(record_cs(0x88, {0, 0, 'h', 'i'}, 0) + theadr("A") + omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{false, 0x88}));
  EXPECT_EQ(listed(), "moxlar: bad checksum in module record type: 88H\n");
}

// The same seen from outside: a library whose first module is preceded by
// a comment is sound in a silent check and in a report of its comments,
// and the comment is listed with no module.
TEST(ScannerRun, CommentBeforeTheFirstModule) {
  testrun::TempDir dir;
  const Bytes lib = Bytes{0xA4, 1, 0, 0} + coment("stray") + theadr("A") + coment("own") +
                    omfb::modend() + Bytes{0xA6, 1, 0, 0};
  dir.write("LIB.LIB", lib);
  for (const char* arg : {"LIB,", "LIB(c),"}) {
    testrun::Options o;
    o.args = {arg, "LIST.TXT"};
    o.env["MOXLAR_DRIVE_C"] = dir.path();
    o.no_input = true;
    testrun::Result r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    std::string list = dir.readtext("LIST.TXT");
    EXPECT_EQ(list.find("stray"), std::string::npos) << arg << list;
    EXPECT_EQ(list.find("own") != std::string::npos, std::string(arg) == "LIB(c),") << arg << list;
  }
}

// Each parser's own message for a wrong checksum, and the generic one when
// the report flag leaves the record to be skipped.
TEST_F(Scanner, BadChecksumMessages) {
  struct Case {
    Bytes rec;
    int16_t flags;  // cflag and nflag
    std::string message;
  };
  const Case cases[] = {
      {record_cs(0x88, {0, 0, 'h', 'i'}, 0), 1,
       "moxlar: bad checksum in module record type 88H (COMENT)\n"},
      {record_cs(0x88, {0, 0, 'h', 'i'}, 0), 0,
       "moxlar: bad checksum in module record type: 88H\n"},
      {record_cs(0x96, {1, 'N'}, 0), 1,
       "moxlar: bad checksum in module record type 96H (LNAMES)\n"},
      {record_cs(0x96, {1, 'N'}, 0), 0, "moxlar: bad checksum in module record type: 96H\n"},
      {record_cs(0x90, {0, 1, 1, 'p', 0, 0, 0}, 0), 0,
       "moxlar: bad checksum in module record type 90H (PUBDEF)\n"},
      {record_cs(0x98, {0x28, 4, 0, 1, 1, 1}, 0), 0,
       "moxlar: bad checksum in module record type 98H (SEGDEF)\n"},
      {record_cs(0x9C, {0x84, 0, 0x54, 1}, 0), 0,
       "moxlar: bad checksum in module record type: 9CH\n"},
  };
  for (const Case& k : cases) {
    cflag = nflag = k.flags;
    open(theadr("M") + k.rec + omfb::modend());
    EXPECT_EQ(scan(true), (Outcome{false, k.rec[0]})) << k.message;
    EXPECT_EQ(listed(), k.message);
    dos::fclose(infp);
    infp = nullptr;
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
  }
}

TEST_F(Scanner, Comments) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"no-list bit: nothing stored", {coment("hidden", 0x40)}, {}},
      {"no-list bit among others", {coment("hidden", 0xC0, 0x9F)}, {}},
      {"control characters dropped, not replaced", {coment("A\tB")}, {"AB"}},
      {"only control characters: an empty text", {coment("\x01\x02\r\n", 0x80)}, {""}},
      {"bytes outside 20H to 7EH dropped", {coment("a\x7f~ b\xff\x1f")}, {"a~ b"}},
      {"cut to 80 characters", {coment(std::string(100, 'x'))}, {std::string(80, 'x')}},
      {"cut counts stored characters only",
       {coment(std::string(10, '\t') + std::string(85, 'y'))},
       {std::string(80, 'y')}},
      {"in file order", {coment("one"), coment("two"), coment("three")}, {"one", "two", "three"}},
      {"class byte not stored", {coment("", 0, 'Z')}, {""}},
  };
  cflag = 1;
  for (const Case& k : cases) {
    Bytes file = theadr("M");
    for (const Bytes& r : k.records) file = file + r;
    open(file + omfb::modend());
    EXPECT_EQ(scan(true), (Outcome{true, 0x8A})) << k.what;
    EXPECT_EQ(comments(newmod->comlist), k.listed) << k.what;
    dos::fclose(infp);
    infp = nullptr;
  }
  // Without report flag c, comments are only checked, never stored.
  cflag = 0;
  open(theadr("M") + coment("kept?") + omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{true, 0x8A}));
  EXPECT_EQ(newmod->comlist->next, nullptr);
  EXPECT_EQ(listed(), "");
}

TEST_F(Scanner, SegmentAndGroupNames) {
  const std::string forty(40, 'n');
  nflag = 1;
  open(theadr("M") + lnames({"", "CODE", "_text", "\t\x7f\xe4"}) + lnames({forty, "CODE"}) +
       omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{true, 0x8A}));
  // Names are stored as they are: no case change, no byte dropped.
  EXPECT_EQ(names(newmod->lnklist), (std::vector<std::string>{"", "CODE", "_text", "\t\x7f\xe4",
                                                              std::string(32, 'n'), "CODE"}));
  dos::fclose(infp);
  infp = nullptr;

  nflag = 0;
  open(theadr("M") + lnames({"CODE"}) + omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{true, 0x8A}));
  EXPECT_EQ(newmod->lnklist->next, nullptr);
  EXPECT_EQ(listed(), "");
}

TEST_F(Scanner, PublicSymbols) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    std::vector<std::string> listed;
  };
  const std::string forty(40, 's');
  const Case cases[] = {
      {"base frame when both base indexes are 00H",
       {record(0x90, {0, 0, 0x34, 0x12, 4, '_', 'f', 'o', 'o', 0, 0, 0})},
       {"_foo"}},
      {"no base frame when only the group index is 00H",
       {record(0x90, {0, 1, 1, 'x', 0, 0, 0, 1, 'w', 0, 0, 0})},
       {"w", "x"}},
      {"two-byte indexes",
       {record(0x90, {0x80, 0x01, 0x81, 0x02, 3, 'a', 'b', 'c', 0, 0, 0x85, 0x01})},
       {"abc"}},
      // A group index of 80H 00H is not the single byte 00H: no base frame.
      {"two-byte group index whose first byte is not 00H",
       {record(0x90, {0x80, 0x00, 0x00, 1, 'g', 0, 0, 0})},
       {"g"}},
      {"empty name adds nothing; its offset and type index are stepped over",
       {record(0x90, {1, 1, 0, 0x10, 0x00, 0x83, 0x04, 1, 'y', 0, 0, 0})},
       {"y"}},
      {"case kept, sorted byte-wise, duplicates adjacent",
       {pubdef({"_main", "_MAIN", "b", "_main"})},
       {"_MAIN", "_main", "_main", "b"}},
      {"sorted across records", {pubdef({"m", "z"}), pubdef({"a", "n"})}, {"a", "m", "n", "z"}},
      {"long names kept to 32 characters", {pubdef({forty})}, {std::string(32, 's')}},
      {"no byte dropped", {pubdef({"a\tb\x7f"})}, {"a\tb\x7f"}},
  };
  for (const Case& k : cases) {
    Bytes file = theadr("M");
    for (const Bytes& r : k.records) file = file + r;
    open(file + omfb::modend());
    EXPECT_EQ(scan(true), (Outcome{true, 0x8A})) << k.what;
    EXPECT_EQ(names(newmod->symlist), k.listed) << k.what;
    dos::fclose(infp);
    infp = nullptr;
  }
  EXPECT_EQ(listed(), "");
}

TEST_F(Scanner, NamesStayWhenTheChecksumFails) {
  cflag = nflag = 1;
  open(theadr("M") + record_cs(0x90, {0, 1, 1, 'p', 0, 0, 0, 1, 'q', 0, 0, 0}, 0) + omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{false, 0x90}));
  EXPECT_EQ(names(newmod->symlist), (std::vector<std::string>{"p", "q"}));
  dos::fclose(infp);
  infp = nullptr;
  open(theadr("M") + record_cs(0x96, {1, 'A', 1, 'B'}, 0) + omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{false, 0x96}));
  EXPECT_EQ(names(newmod->lnklist), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Scanner, CodeAndDataSize) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    uint32_t size;
    bool sound;
  };
  const Case cases[] = {
      {"one segment", {segdef(0x1234)}, 0x1234, true},
      {"all segments add up, 32-bit", {segdef(0xFFFF), segdef(0xFFFF), segdef(2)}, 0x20000, true},
      {"big segment counts 0", {segdef(0x0000, 0x62), segdef(5)}, 5, true},
      {"big segment: nothing after ACBP read as a length",
       {record(0x98, {0x62, 0x00, 0x80, 1, 1, 1})},
       0,
       true},
      {"absolute segment: length after frame and offset",
       {record(0x98, {0x00, 0x00, 0x10, 0x05, 0x34, 0x12, 1, 1, 1})},
       0x1234,
       true},
      {"bad checksum adds nothing",
       {segdef(0x10), record_cs(0x98, {0x28, 0x00, 0x01, 1, 1, 1}, 0)},
       0x10,
       false},
  };
  for (const Case& k : cases) {
    Bytes file = theadr("M");
    for (const Bytes& r : k.records) file = file + r;
    open(file + omfb::modend());
    EXPECT_EQ(scan(true).sound, k.sound) << k.what;
    EXPECT_EQ(newmod->size, k.size) << k.what;
    dos::fclose(infp);
    infp = nullptr;
  }
}

// A file that ends inside a detail record: no message, and the element
// being read is not linked.
TEST_F(Scanner, EndOfFileInsideDetailRecords) {
  struct Case {
    const char* what;
    Bytes cut;  // the record, cut short
    std::vector<std::string> lnk, sym, com;
  };
  const Case cases[] = {
      {"inside an LNAMES name", Bytes{0x96, 0x09, 0x00, 2, 'A', 'B', 5, 'C', 'D'}, {"AB"}, {}, {}},
      {"at the LNAMES checksum", Bytes{0x96, 0x04, 0x00, 2, 'A', 'B'}, {"AB"}, {}, {}},
      {"inside a PUBDEF name", Bytes{0x90, 0x09, 0x00, 0, 1, 4, 'a', 'b'}, {}, {}, {}},
      {"inside a PUBDEF offset", Bytes{0x90, 0x09, 0x00, 0, 1, 2, 'a', 'b', 0}, {}, {"ab"}, {}},
      {"inside a COMENT text", Bytes{0x88, 0x09, 0x00, 0, 0, 'x', 'y'}, {}, {}, {}},
      {"at the COMENT checksum", Bytes{0x88, 0x05, 0x00, 0, 0, 'x', 'y'}, {}, {}, {"xy"}},
      {"inside a SEGDEF", Bytes{0x98, 0x07, 0x00, 0x28, 0x10}, {}, {}, {}},
  };
  cflag = nflag = 1;
  for (const Case& k : cases) {
    open(theadr("M") + k.cut);
    EXPECT_EQ(scan(true), (Outcome{false, k.cut[0]})) << k.what;
    EXPECT_EQ(names(newmod->lnklist), k.lnk) << k.what;
    EXPECT_EQ(names(newmod->symlist), k.sym) << k.what;
    EXPECT_EQ(comments(newmod->comlist), k.com) << k.what;
    EXPECT_EQ(newmod->size, 0u) << k.what;
    dos::fclose(infp);
    infp = nullptr;
  }
  EXPECT_EQ(listed(), "");
}

// Fields that run past the record's length make the byte taken as the
// checksum another record's: such a record fails even when the bytes read
// happen to sum to 0, so the scan and a copy by lengths never disagree.
TEST_F(Scanner, FieldsPastTheRecordLength) {
  // LNAMES of length 3 whose name length says 3: the name runs over the
  // record's checksum byte into the next record, and the byte after it
  // (9EH) brings the sum to 200H.
  nflag = 1;
  open(theadr("M") + Bytes{0x96, 0x03, 0x00, 0x03, 'A', 'B', 'C', 0x9E} + omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{false, 0x96}));
  EXPECT_EQ(listed(), "moxlar: bad checksum in module record type 96H (LNAMES)\n");
}

// A length of 0 still has a checksum byte: the same four bytes for the
// parsers as for a skipped record.
TEST_F(Scanner, LengthZeroRecords) {
  cflag = nflag = 1;
  // 96H + 00H + 00H + 6AH = 100H; 8CH + 74H = 100H.
  open(theadr("M") + Bytes{0x96, 0x00, 0x00, 0x6A} + Bytes{0x8C, 0x00, 0x00, 0x74} +
       omfb::modend());
  EXPECT_EQ(scan(true), (Outcome{true, 0x8A}));
  EXPECT_EQ(names(newmod->lnklist), std::vector<std::string>{});
  EXPECT_EQ(listed(), "");
}

// Libraries and object files of real toolchains, scanned with every parser
// on. Pure 16-bit files with sound checksums are read to their end record
// or MODEND; the others fail where the scanner meets their first 32-bit or
// unknown record type or their first uncomputed checksum.
TEST_F(Scanner, ToolchainCorpus) {
  const std::string corpus = MOXLAR_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char* file;
    bool sound;
    int last;     // the last type byte the check read
    int modules;  // catalogued, sound or not
    int publics;  // public symbols in all of them
    long end;     // where the scan stopped
    std::string message;
  };
  const std::string bad = "moxlar: bad checksum in module record type ";
  const Case cases[] = {
      {"tc201-tlib-minix.lib", true, 0x00, 135, 194, 0x11930 + 3 + 205, ""},
      {"tasm101-tlib-smodel.lib", true, 0x00, 19, 34, 0xFF0 + 3 + 13, ""},
      {"c86-mslib-minix.lib", true, 0x00, 118, 201, 0x10130 + 3 + 205, ""},
      {"tcpp30-mslib-minix.lib", true, 0x00, 119, 198, 61952, ""},
      {"owc-wlib-svarlngl.lib", true, 0x00, 3, 4, 4096, ""},
      {"implib-win16-libw.lib", true, 0x00, 1173, 0, 83968, ""},
      {"msc8-mslib-minix.lib", false, 0xB0, 10, 10, 3314, ""},
      {"ml6-mslib-causeway.lib", false, 0x9D, 2, 2, 338, ""},
      {"ml-mslib-lib3216.lib", false, 0x9D, 1, 1, 171, ""},
      {"implib-os2.lib", false, 0x88, 1, 0, 73, bad + "88H (COMENT)\n"},
      {"implib-ctl3d.lib", false, 0x80, 1, 0, 24, bad + "80H (THEADR)\n"},
      {"hc386-easyomf-pawe32.lib", false, 0x90, 1, 2, 1854, bad + "90H (PUBDEF)\n"},
      {"wcc386-audio_wf.lib", false, 0x90, 1, 2, 1854, bad + "90H (PUBDEF)\n"},
      {"tc201-doprintf.obj", true, 0x8A, 1, 1, 1415, ""},
      {"tcpp30-doprintf.obj", true, 0x8A, 1, 1, 1569, ""},
      {"c86-doprintf.obj", true, 0x8A, 1, 1, 2079, ""},
      {"tasm101-klib88.obj", true, 0x8A, 1, 24, 2057, ""},
      {"masm4-mpx88.obj", true, 0x8A, 1, 15, 1393, ""},
      {"masm4-csv-empty.obj", true, 0x8A, 1, 0, 13, ""},
      {"masm6-klib88.obj", true, 0x8A, 1, 19, 1473, ""},
      {"msc8-doprintf.obj", false, 0xB4, 1, 0, 197, ""},
      {"ml-disasmw.obj", false, 0x9D, 1, 1, 261, ""},
      {"wcc386-rott-engine.obj", false, 0x99, 1, 0, 865, ""},
      {"makeobj11-c3dadict.obj", false, 0x80, 1, 0, 17, bad + "80H (THEADR)\n"},
  };
  cflag = nflag = 1;
  for (const Case& k : cases) {
    const std::string path = corpus + "/" + k.file;
    const std::string bytes = omffx::slurp(path);
    bool object = std::string(k.file).ends_with(".obj");
    infp = dos::fopen(omffx::dosname(path).c_str(), "rb");
    ASSERT_NE(infp, nullptr) << k.file;
    EXPECT_EQ(scan(object), (Outcome{k.sound, k.last})) << k.file;
    EXPECT_EQ(infp->tell(), k.end) << k.file;
    int modules = 0, publics = 0;
    for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
      ++modules;
      for (const NameNode* s = m->symlist->next; s != nullptr; s = s->next) ++publics;
      ASSERT_LT(static_cast<size_t>(m->offset), bytes.size()) << k.file << " " << m->name;
      EXPECT_EQ(static_cast<uint8_t>(bytes[static_cast<size_t>(m->offset)]), 0x80)
          << k.file << " " << m->name;
      if (m->next != nullptr) {
        EXPECT_TRUE(catbefore(m, m->next)) << k.file;
      }
    }
    EXPECT_EQ(modules, k.modules) << k.file;
    EXPECT_EQ(publics, k.publics) << k.file;
    EXPECT_EQ(listed(), k.message) << k.file;
    dos::fclose(infp);
    infp = nullptr;
    freecatalogue(modlist);
    modlist = newcatalogue("test catalogue");
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
  }
}

// Read errors: from the end of the first buffer on, every read of the file
// fails. A failed read counts as the byte FFH and reading goes on (the
// checksum test decides); only the length field and zero filler stop at
// it, and marker records never notice.
TEST_F(Scanner, ReadErrors) {
  POSIX_ONLY("POSIX descriptors (a read that fails past a point)");
  const long edge = readahead();
  ASSERT_GT(edge, 64);
  // Sets before[at] so that the bytes, with ffs failed reads after them,
  // sum to 0.
  auto summing = [](Bytes before, size_t at, int ffs) {
    unsigned sum = 0xFFu * static_cast<unsigned>(ffs);
    for (size_t i = 0; i < before.size(); ++i)
      if (i != at) sum += before[i];
    before[at] = static_cast<uint8_t>(-sum & 0xFF);
    return before;
  };
  struct Case {
    const char* what;
    Bytes before;  // the record's bytes that lie before the edge
    Bytes after;   // the file's bytes from the edge on, never read
    int result;
    std::string message;
    int16_t libend;
    std::vector<std::string> comments;
  };
  const Case cases[] = {
      {"body and checksum bytes count as FFH",
       summing({0x8C, 0x05, 0x00, 0x00, 0x00}, 4, 3),
       {0x12, 0x34, 0x56},
       1,
       "",
       0,
       {}},
      {"the checksum test decides",
       {0x8C, 0x05, 0x00, 0x00, 0x10},
       {0x12, 0x34, 0x2F},
       0,
       "moxlar: bad checksum in module record type: 8CH\n",
       0,
       {}},
      {"a parser goes on the same way; FFH is no comment character",
       summing({0x88, 0x06, 0x00, 0x00, 0x00, 'u'}, 5, 3),
       {'v', 'w', 0x00},
       1,
       "",
       0,
       {"u"}},
      {"inside filler",
       {},
       {0x00, 0x00, 0x8C, 0x01, 0x00, 0x73},
       0,
       "moxlar: error reading library: C:\\WORK\\TEST.LIB on NULL filler\n",
       0,
       {}},
      {"marker records do not notice", {0xA6, 0x05, 0x00}, {1, 2, 3, 4, 5}, 1, "", 1, {}},
      {"in the length field", {0x8C, 0x05}, {0x00, 1, 2, 3, 4, 5}, 0, "", 0, {}},
  };
  cflag = 1;
  for (const Case& k : cases) {
    const Bytes head = theadr("M");
    Bytes file = head + Bytes(static_cast<size_t>(edge) - head.size() - k.before.size(), 0);
    file = file + k.before + k.after;
    open(file);
    ASSERT_EQ(scanrec(infp->getc()), 1) << k.what;
    breakreads();
    libend = 0;
    EXPECT_EQ(scanrec(infp->getc()), k.result) << k.what;
    EXPECT_EQ(libend, k.libend) << k.what;
    EXPECT_EQ(comments(newmod->comlist), k.comments) << k.what;
    EXPECT_EQ(listed(), k.message) << k.what;
    dos::fclose(infp);
    infp = nullptr;
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
  }
}

// A record that the stream's buffer holds only part of is read on from the
// file: the same entries, names, size, checksum test and messages as when
// the buffer holds all of it, wherever the end of the buffer cuts it.
TEST_F(Scanner, RecordsAcrossTheEndOfTheBuffer) {
  POSIX_ONLY("POSIX descriptors (how far a refill reads)");
  const long edge = readahead();
  ASSERT_GT(edge, 1024);
  struct Case {
    const char* what;
    Bytes record;
  };
  const Case cases[] = {
      {"THEADR", theadr("MODULE.NAME")},
      {"THEADR whose length says more than its name", record(0x80, {3, 'A', 'B', 'C', 0, 0})},
      {"THEADR with a bad checksum", record_cs(0x80, {2, 'X', 'Y'}, 0)},
      {"PUBDEF", pubdef({"_alpha", "_beta", std::string(40, 'g')})},
      {"PUBDEF with a base frame and two-byte indexes",
       record(0x90, {0, 0, 0x34, 0x12, 4, '_', 'f', 'o', 'o', 0, 0, 0x81, 0x02})},
      {"PUBDEF whose name runs past its length", record(0x90, {0, 1, 9, 'a', 'b', 0, 0, 0})},
      {"PUBDEF with a bad checksum", record_cs(0x90, {0, 1, 1, 'p', 0, 0, 0}, 0)},
      {"SEGDEF", segdef(0x1234)},
      {"absolute SEGDEF", record(0x98, {0x00, 0x00, 0x10, 0x05, 0x34, 0x12, 1, 1, 1})},
      {"SEGDEF shorter than its fields", record(0x98, {0x28, 0x10})},
      {"a record stepped over", record(0xA0, Bytes(300, 0x5A))},
      {"a record stepped over with a bad checksum", record_cs(0xA0, Bytes(20, 1), 0)},
      {"length 0", Bytes{0x8C, 0x00, 0x00, 0x74}},
  };
  struct Seen {
    Outcome outcome;
    std::vector<std::string> modules, symbols;
    std::vector<int32_t> offsets;  // of the modules but the first, from the record's start
    uint32_t size;
    std::string listed;
  };
  // A module whose data record pads it to where the record begins, the
  // record, and MODEND.
  auto read = [&](const Bytes& r, size_t at) {
    const Bytes head = theadr("M");
    open(head + record(0xA0, Bytes(at - head.size() - 4, 0)) + r + omfb::modend());
    Seen seen{scan(true), modules(), names(newmod->symlist), {}, newmod->size, listed()};
    for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next)
      if (m->offset != 0) seen.offsets.push_back(m->offset - static_cast<int32_t>(at));
    dos::fclose(infp);
    infp = nullptr;
    freecatalogue(modlist);
    modlist = newcatalogue("test catalogue");
    listfp = dos::fopen(omffx::dosname(dir_ + "/LIST.TXT").c_str(), "wt");
    return seen;
  };
  for (const Case& k : cases) {
    const Seen inside = read(k.record, 64);
    // From ending just before the edge to beginning just after it.
    const size_t first = static_cast<size_t>(edge) - k.record.size() - 1;
    for (size_t cut = 0; cut <= k.record.size() + 1; ++cut) {
      const Seen seen = read(k.record, first + cut);
      EXPECT_EQ(seen.outcome, inside.outcome) << k.what << ", cut at " << cut;
      EXPECT_EQ(seen.modules, inside.modules) << k.what << ", cut at " << cut;
      EXPECT_EQ(seen.symbols, inside.symbols) << k.what << ", cut at " << cut;
      EXPECT_EQ(seen.offsets, inside.offsets) << k.what << ", cut at " << cut;
      EXPECT_EQ(seen.size, inside.size) << k.what << ", cut at " << cut;
      EXPECT_EQ(seen.listed, inside.listed) << k.what << ", cut at " << cut;
    }
  }
}

// When memory runs out, the program ends through fatal with the text that
// names the allocation, and exit status 1.
TEST_F(Scanner, OutOfMemoryEndsTheProgram) {
  struct Case {
    Bytes before;  // scanned with memory to spare
    Bytes rec;     // scanned when allocations fail
    int allowed;   // allocations that still succeed
    const char* text;
  };
  const Case cases[] = {
      {{}, theadr("X"), 0, "memory allocation error \\(newmod\\)"},
      {{}, theadr("X"), 1, "memory allocation error \\(sentinel lnklist\\)"},
      {{}, theadr("X"), 2, "memory allocation error \\(sentinel symlist\\)"},
      {{}, theadr("X"), 3, "memory allocation error \\(sentinel comlist\\)"},
      {theadr("M"), coment("c"), 0, "memory allocation error \\(newcom\\)"},
      {theadr("M"), lnames({"L"}), 0, "memory allocation error \\(newlnk\\)"},
      {theadr("M"), pubdef({"_p"}), 0, "memory allocation error \\(newsym\\)"},
  };
  cflag = nflag = 1;
  for (const Case& k : cases) {
    open(k.before + k.rec);
    EXPECT_EXIT(
        {
          if (!k.before.empty()) scanrec(infp->getc());
          nothrowleft = k.allowed;
          scanrec(infp->getc());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), std::string("^\nmoxlar: ") + k.text + " -- aborting!\n$")
        << k.text;
    dos::fclose(infp);
    infp = nullptr;
  }
  open(record(0x8C, {1, 2}));
  EXPECT_EXIT(
      {
        infp->getc();
        nothrowleft = 0;
        uint32_t size = 0;
        loadrec(size);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "^\nmoxlar: memory allocation error -- aborting!\n$");
  EXPECT_EXIT(
      {
        nothrowleft = 0;
        newcatalogue("memory allocation error (sentinel)");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "moxlar: memory allocation error \\(sentinel\\) -- aborting!");
}

}  // namespace
