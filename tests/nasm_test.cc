// Object modules made by a real assembler: NASM's OMF output is examined
// and reported, and built into a library that is listed, extracted from,
// updated and shrunk, every file compared byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mslookup.h"
#include "nasm_objects.h"
#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

using omfb::Bytes;
using omfb::operator+;
using testrun::Options;
using testrun::Result;
using testrun::TempDir;

class Nasm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nasmobj::folder().empty()) GTEST_SKIP() << "nasm was not found when the tests were built";
  }

  // The source (a path under tests/nasm) and what nasm -f obj made of it,
  // as obj.
  void assemble(const std::string& source, const std::string& obj) {
    ASSERT_TRUE(nasmobj::place(d_, source, obj)) << source;
    ASSERT_FALSE(d_.read(obj).empty());
  }

  Result moxlar(const std::vector<std::string>& args, const std::string& input = "") {
    Options o;
    o.args = args;
    o.input = input;
    return testrun::run(d_, o);
  }

  // The translator comment NASM writes: "The Netwide Assembler " and the
  // version that nasm -v names.
  std::string translator() {
    std::istringstream words(nasmobj::version());
    std::string w;
    while (words >> w && w != "version") {
    }
    words >> w;
    return "The Netwide Assembler " + w;
  }

  TempDir d_;
};

// What the report lists for one NASM module examined with (hns). NASM puts
// an empty name first in LNAMES, then each segment's name and class.
struct ExamineCase {
  const char* source;  // under tests/nasm
  const char* report;
};

const ExamineCase examine_cases[] = {
    {"hello/hello.asm",
     "\n\nHELLO\n"
     "\nSegment/Group Names:\n  _DATA DATA _TEXT CODE \n"
     "\nPublic Symbols:\n  _greeting _hello \n"
     "\nCode and data size: 2DH (45) bytes\n\n"},
    // Public names keep their case and sort byte-wise.
    {"case/case.asm",
     "\n\nCASE\n"
     "\nSegment/Group Names:\n  MAIN_TEXT CODE \n"
     "\nPublic Symbols:\n  Alpha _MAIN _main zeta \n"
     "\nCode and data size: 12CH (300) bytes\n\n"},
    // Reserved space counts toward the size like data; no publics at all.
    {"bss/bss.asm",
     "\n\nBSS\n"
     "\nSegment/Group Names:\n  _TEXT CODE _BSS BSS \n"
     "\nPublic Symbols:\n    *** no symbols ***\n\n"
     "\nCode and data size: 3EDH (1005) bytes\n\n"},
    // A segment of exactly 64K is marked big and counts 0.
    {"big/big.asm",
     "\n\nBIG\n"
     "\nSegment/Group Names:\n  FILL FAR_DATA _TEXT CODE \n"
     "\nPublic Symbols:\n  fill \n"
     "\nCode and data size: 7H (7) bytes\n\n"},
    // The module name is the source file's name cut at its last point.
    {"twodot/two.dot.asm",
     "\n\nTWO.DOT\n"
     "\nSegment/Group Names:\n  _TEXT CODE \n"
     "\nPublic Symbols:\n  x \n"
     "\nCode and data size: 1H (1) bytes\n\n"},
};

TEST_F(Nasm, ExamineReportsWhatNasmWrote) {
  for (const auto& c : examine_cases) {
    SCOPED_TRACE(c.source);
    assemble(c.source, "X.OBJ");
    Result r = moxlar({"#x(hns),", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The examiner takes the list file name as typed.
    EXPECT_EQ(d_.readtext("out.txt"), c.report);
  }
}

TEST_F(Nasm, TranslatorCommentListedNoListCommentNot) {
  // NASM writes its name in a listed COMENT and a link pass separator with
  // the no-list bit; only the first is a comment of the module.
  assemble("comment/c.asm", "C.OBJ");
  Result r = moxlar({"#c(c),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.readtext("out.txt"),
            "\n\nC\n\nComments:\n  " + translator() + "\n\nCode and data size: 1H (1) bytes\n\n");
}

TEST_F(Nasm, SoundObjectChecksSilently) {
  assemble("sound/q.asm", "Q.OBJ");
  Result r = moxlar({"#q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Without its MODEND record the same file is unsound: it ends first.
  Bytes obj = d_.read("Q.OBJ");
  ASSERT_EQ(obj[obj.size() - 5], 0x8A);
  obj.resize(obj.size() - 5);
  d_.write("Q.OBJ", obj);
  r = moxlar({"#q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: invalid object record type FFFFH\n");
}

// NASM's `common` gives a COMDEF, `use32` segments 32-bit records (SEGDEF32
// beyond 64K, PUBDEF32 beyond 64K, FIXUPP32, MODEND32): refused without
// the extended record set, and with it examined, added, listed, extracted
// byte for byte and written in the Microsoft layout, whose dictionary the
// tests' own lookup searches. Communal names are in no dictionary.
TEST_F(Nasm, CommonAndUse32ObjectsWithTheExtendedRecordSet) {
  assemble("common/common.asm", "COMMON.OBJ");
  assemble("wide/wide.asm", "WIDE.OBJ");
  const Bytes common = d_.read("COMMON.OBJ"), wide = d_.read("WIDE.OBJ");

  Result r = moxlar({"#common"});
  EXPECT_EQ(r.err, "moxlar: invalid object record type B0H\n");
  r = moxlar({"#wide"});
  EXPECT_EQ(r.err, "moxlar: invalid object record type 99H\n");

  r = moxlar({"#common(hns),", "out.txt", "/X"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.readtext("out.txt"),
            "\n\nCOMMON\n\nSegment/Group Names:\n  _TEXT CODE \n"
            "\nPublic Symbols:\n  _main \n\nCode and data size: 1H (1) bytes\n\n");
  r = moxlar({"#wide(hns),", "out.txt", "/X"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.readtext("out.txt"),
            "\n\nWIDE\n\nSegment/Group Names:\n  _TEXT32 CODE _BSS32 BSS \n"
            "\nPublic Symbols:\n  _f32 _v \n\nCode and data size: 1117AH (70010) bytes\n\n");

  r = moxlar({"both", "+common", "+wide", "/X"}, "y");
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(d_.read("BOTH.LIB"), omfb::moxlib({common, wide}));
  r = moxlar({"both(s),", "list", "/X"});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(d_.readtext("LIST").find("Public Symbols:\n  _f32 _v \n"), std::string::npos);
  std::remove(d_.file("COMMON.OBJ").c_str());
  std::remove(d_.file("WIDE.OBJ").c_str());
  r = moxlar({"both", "*common", "*wide", "/X"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.read("COMMON.OBJ"), common);
  EXPECT_EQ(d_.read("WIDE.OBJ"), wide);

  r = moxlar({"both", "/MS", "/X,", "nul,", "forlink"});
  ASSERT_EQ(r.err, "");
  const Bytes ms = d_.read("FORLINK.LIB");
  const auto h = mslookup::header(ms);
  ASSERT_TRUE(h.has_value());
  const uint8_t* dict = ms.data() + h->dictat;
  const uint32_t widepage =
      static_cast<uint32_t>((h->page + common.size() + h->page - 1) / h->page);
  for (const auto& [name, page] : std::vector<std::pair<std::string, uint32_t>>{
           {"common!", 1}, {"_main", 1}, {"wide!", widepage}, {"_f32", widepage}, {"_v", widepage}})
    EXPECT_EQ(mslookup::find(dict, h->blocks, h->flags & 1, name), page) << name;
  for (const char* communal : {"_buf", "_farbuf"})
    EXPECT_FALSE(mslookup::find(dict, h->blocks, h->flags & 1, communal).has_value()) << communal;
}

// A library of NASM modules through its whole life. File names and module
// names are chosen in opposite orders, so the library's order (by module
// name) differs from the order of the files on the command line.
TEST_F(Nasm, LibraryAddListExtractReplaceDelete) {
  const Bytes head{0xA4, 1, 0, 0}, tail{0xA6, 1, 0, 0};
  assemble("zed/zed.asm", "A.OBJ");
  assemble("alpha/alpha.asm", "B.OBJ");
  const Bytes zed = d_.read("A.OBJ"), alpha = d_.read("B.OBJ");

  // Add: the library does not exist yet, so the program asks first.
  Result r = moxlar({"test", "+a", "+b"}, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Library file does not exist.  Create? "), std::string::npos) << r.out;
  ASSERT_EQ(d_.read("TEST.LIB"), head + alpha + zed + tail);

  // List: both modules at their offsets in the new library.
  r = moxlar({"test(hs),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  char zedat[16];
  std::snprintf(zedat, sizeof zedat, "%08lX", static_cast<unsigned long>(4 + alpha.size()));
  EXPECT_EQ(d_.readtext("OUT.TXT"),
            "\n\nALPHA\n\nPublic Symbols:\n  alpha_one \n"
            "\nOffset: 00000004H.  Code and data size: 7H (7) bytes\n\n" +
                std::string(80, '-') +
                "\n\nZED\n\nPublic Symbols:\n  zed_one zed_two \n"
                "\nOffset: " +
                zedat + "H.  Code and data size: BH (11) bytes\n\n" + std::string(80, '-'));

  // Extract: the module's file is the object NASM wrote, byte for byte, and
  // the library is untouched.
  r = moxlar({"test", "*zed"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.read("ZED.OBJ"), zed);
  EXPECT_EQ(d_.read("TEST.LIB"), head + alpha + zed + tail);
  EXPECT_FALSE(d_.exists("TEST.BAK"));

  // Replace: a new ZED from a changed source; the old library is kept.
  assemble("zed2/zed.asm", "ZED.OBJ");
  const Bytes zed2 = d_.read("ZED.OBJ");
  ASSERT_NE(zed2, zed);
  r = moxlar({"test", "-+zed"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.read("TEST.LIB"), head + alpha + zed2 + tail);
  EXPECT_EQ(d_.read("TEST.BAK"), head + alpha + zed + tail);

  // A module whose public is already in the library is refused.
  assemble("dup/dup.asm", "DUP.OBJ");
  r = moxlar({"test", "+dup"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Duplicate symbol 'alpha_one' in append module 'DUP.'  Add rejected.\n");
  EXPECT_EQ(d_.read("TEST.LIB"), head + alpha + zed2 + tail);

  // Delete.
  r = moxlar({"test", "-alpha"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.read("TEST.LIB"), head + zed2 + tail);
}

// NASM names a module after its source file, and its output file too, both
// longer than 8.3. The library takes the module by the long operand, the
// extraction writes it under the 8.3 form of its name, and the same
// operand replaces it from NASM's next output.
TEST_F(Nasm, LongModuleNameRoundTrips) {
  const Bytes head{0xA4, 1, 0, 0}, tail{0xA6, 1, 0, 0};
  const std::string src = "verylongmodulename.asm", obj = "verylongmodulename.obj";
  assemble("long/" + src, obj);
  const Bytes first = d_.read(obj);

  Result r = moxlar({"test", "+verylongmodulename"}, "y");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(d_.read("TEST.LIB"), head + first + tail);
  std::filesystem::remove(d_.file(obj));

  r = moxlar({"test", "*verylongmodulename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.read("VERYLONG.OBJ"), first);
  EXPECT_EQ(d_.list(), (std::vector<std::string>{"TEST.LIB", "VERYLONG.OBJ", src}));
  std::filesystem::remove(d_.file("VERYLONG.OBJ"));

  assemble("long2/" + src, obj);
  const Bytes second = d_.read(obj);
  ASSERT_NE(second, first);
  r = moxlar({"test", "-+verylongmodulename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d_.read("TEST.LIB"), head + second + tail);
  EXPECT_EQ(d_.read("TEST.BAK"), head + first + tail);
}

// The sample library shipped in examples/ is what the program makes of the
// example objects: in module-name order, each byte for byte.
TEST(Examples, SampleLibraryHoldsTheExampleObjects) {
  const std::string ex = std::string(MOXLAR_SOURCE_DIR) + "/examples/";
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  Bytes hello = slurp(ex + "HELLO.OBJ"), putc = slurp(ex + "PUTC.OBJ"),
        strlen = slurp(ex + "STRLEN.OBJ");
  ASSERT_FALSE(hello.empty() || putc.empty() || strlen.empty());
  EXPECT_EQ(slurp(ex + "SAMPLE.LIB"),
            Bytes({0xA4, 1, 0, 0}) + hello + putc + strlen + Bytes({0xA6, 1, 0, 0}));

  TempDir d;
  d.write("SAMPLE.LIB", slurp(ex + "SAMPLE.LIB"));
  Options o;
  o.args = {"sample(h),", "out.txt"};
  Result r = testrun::run(d, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string list = d.readtext("OUT.TXT");
  for (const char* m : {"\n\nHELLO\n", "\n\nPUTC\n", "\n\nSTRLEN\n"})
    EXPECT_NE(list.find(m), std::string::npos) << m;
}

}  // namespace
