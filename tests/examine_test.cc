// The object module examiner ("#objmod[(flags)][, lfile]"): its operands,
// where its listing goes, and its exit statuses.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "nasm_objects.h"
#include "report_fixture.h"

using namespace rptfx;

namespace {

// The listing that mod("hello", {}, 16) must give with the h flag: the module name in upper case,
// then the segment size in hexadecimal and decimal, 10H and 16. Rows that expect a listing of
// HELLO.OBJ share it.
const std::string HELLO_H = "\n\nHELLO\n\nCode and data size: 10H (16) bytes\n\n";

// The name of the entry whose upper-case spelling is name, or "".
std::string entrylike(const testrun::TempDir& dir, const std::string& name) {
  // Returns the entry as the directory spells it, because the caller reads the file by that name
  // and compares it with dir.list(). The first match wins; "" means that there is no such entry.
  for (const std::string& e : dir.list()) {
    std::string up = e;
    // toupper is undefined for a negative char, so each character goes through unsigned char
    // first.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up == name) return e;
  }
  return "";
}

// One run in a fresh directory. When listfile is empty, the run may leave no new file at all; when
// it is set, it must be in upper case, since entrylike compares it with upper-cased entries.
struct ExamineCase {
  std::string what;
  std::vector<std::string> args;
  int status;
  std::string out;  // after the banner
  std::string err;
  std::string listfile;  // the file that must hold the listing, if any
  std::string list;
};

// A row with empty out, err and listfile says that the operands were accepted but the listing went
// nowhere visible. Status 1 marks operands that are refused as such; a file that can't be opened
// or read still ends with status 0.
const ExamineCase CASES[] = {
    {"sound file, no flags: the banner only", {"#hello"}, 0, "", "", "", ""},
    {"header and size on the console", {"#hello(h),", "con"}, 0, HELLO_H, "", "", ""},
    {"w has no effect on an object file", {"#hello(hw),", "con"}, 0, HELLO_H, "", "", ""},
    {"letters in any case", {"#Hello(H),", "CON"}, 0, HELLO_H, "", "", ""},
    {"comma joined to the list file name", {"#hello(h),con"}, 0, HELLO_H, "", "", ""},
    {"any extension stops .OBJ",
     {"#hello.xyz(h),", "con"},
     0,
     "\n\nXYZ\n\nCode and data size: 1H (1) bytes\n\n",
     "",
     "",
     ""},
    {"no name before the flags",
     {"#(h)"},
     0,
     "",
     "moxlar: invalid object file name specification\n",
     "",
     ""},
    {"list file name cut at its semicolon", {"#hello(h),", "list;"}, 0, "", "", "LIST", HELLO_H},
    {"list file operand only a semicolon", {"#hello,", ";"}, 1, "", "", "", ""},
    {"list file operand with a comma", {"#hello(h),", "a,"}, 1, "", "", "", ""},
    {"more than three arguments", {"#hello,", "a,", "b"}, 1, "", "", "", ""},
    {"without a comma the second argument is not used", {"#hello(h)", "con"}, 0, "", "", "", ""},
    {"a trailing comma without a name keeps NUL", {"#hello(h),"}, 0, "", "", "", ""},
    {"semicolon ends the object name", {"#hello;junk(h),", "con"}, 0, "", "", "", ""},
    {"list file named like the object file",
     {"#hello(h),", "Hello.Obj"},
     0,
     "",
     "moxlar: list file is the object file: Hello.Obj\n",
     "",
     ""},
    {"missing file",
     {"#nothere(h),", "con"},
     0,
     "",
     "moxlar: can't open object file: C:\\NOTHERE.OBJ\n",
     "",
     ""},
    {"unsound file",
     {"#broken(h),", "con"},
     0,
     "",
     "moxlar: invalid object record type FFFFH\n",
     "",
     ""},
    {"name too long for its buffer",
     {"#" + std::string(70, 'N'), "con"},
     1,
     "",
     "moxlar: file name too long: " + std::string(70, 'N') + "\n",
     "",
     ""},
};

TEST(Examine, OperandsListingsAndStatuses) {
  for (const ExamineCase& c : CASES) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    // The two HELLO files differ in module name and size, so the listing shows which of them was
    // opened: 16 bytes for .OBJ, 1 byte for .XYZ. BROKEN.OBJ stops after its THEADR, and the
    // examiner, finding no further record, reports type FFFFH.
    dir.write("HELLO.OBJ", mod("hello", {}, 16));
    dir.write("HELLO.XYZ", mod("xyz.asm", {}, 1));
    dir.write("BROKEN.OBJ", omfb::theadr("BROKEN"));
    auto r = moxlar(dir, c.args);
    // Guards the row that names the object file as its own list file: creating the listing would
    // destroy the module.
    EXPECT_EQ(dir.read("HELLO.OBJ"), mod("hello", {}, 16));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(afterbanner(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
    // Nothing but the listing, if one is named, is ever written.
    std::vector<std::string> files = {"BROKEN.OBJ", "HELLO.OBJ", "HELLO.XYZ"};
    if (!c.listfile.empty()) {
      const std::string name = entrylike(dir, c.listfile);
      // ASSERT returns from the whole test, so the rows after a missing list file are not run.
      ASSERT_FALSE(name.empty()) << "no list file " << c.listfile;
      EXPECT_EQ(dir.readtext(name), c.list);
      files.push_back(name);
      // The comparison below depends on order, and the listing's name was added at the end.
      std::sort(files.begin(), files.end());
    }
    EXPECT_EQ(dir.list(), files);
  }
}

// A directory already holds the name SUB, so the file can't be created. The message repeats the
// operand as typed, "sub", without a completed path.
TEST(Examine, ListFileThatCannotBeCreated) {
  testrun::TempDir dir;
  dir.write("HELLO.OBJ", mod("hello"));
  std::filesystem::create_directory(dir.file("SUB"));
  auto r = moxlar(dir, {"#hello(h),", "sub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't open list file sub\n");
  EXPECT_EQ(afterbanner(r.out), "");
}

// The size must be 2H: going on into AAA would add its 3 bytes or list a second name.
TEST(Examine, OnlyTheFirstModuleOfTheFileIsListed) {
  testrun::TempDir dir;
  dir.write("TWO.OBJ", mod("FIRST", {}, 2) + mod("AAA", {}, 3));
  auto r = moxlar(dir, {"#two(h),", "con"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), "\n\nFIRST\n\nCode and data size: 2H (2) bytes\n\n");
}

TEST(Examine, NasmObjectFile) {
  testrun::TempDir dir;
  // Without nasm there is no object file to place, so the test is skipped and does not fail.
  if (nasmobj::folder().empty()) GTEST_SKIP() << "nasm was not found when the tests were built";
  ASSERT_TRUE(nasmobj::place(dir, "hi/HI.ASM", "HI.OBJ"));
  auto r = moxlar(dir, {"#hi(s),", "con"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out),
            "\n\nHI\n\nPublic Symbols:\n  finish start \n\nCode and data size: 4H (4) bytes\n\n");
}

}  // namespace
