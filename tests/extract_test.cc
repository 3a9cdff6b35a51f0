// Extraction ('*' and the copying half of a move): object files written in
// the current directory, byte for byte the module's records.
#include <sys/stat.h>

#include <algorithm>

#include "maint_fixture.h"
#include "support/posixcompat.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

const Bytes A = mod("A", {"a_entry"});
const Bytes B = mod("B", {"b_entry"}, 300);
const Bytes C = mod("C", {"c_entry"});

class Extract : public ::testing::Test {
 protected:
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({C, A, B});  // stored out of name order
  void SetUp() override { dir.write("LIB.LIB", lib); }
  std::string libname() const { return dosname(dir, "LIB.LIB"); }
  std::string copying(const std::string& m) const {
    return "Copying " + m + " from " + libname() + " ...\n";
  }
};

TEST_F(Extract, CopiesNamedModulesAndSkipsMissingNamesSilently) {
  auto r = moxlar(dir, {"LIB", "*c", "*nothere", "*A,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.readtext("LIST.TXT"), checking(libname()) + copying("A") + copying("C"));
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_EQ(dir.read("C.OBJ"), C);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  // Copy alone does not rebuild the library.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.OBJ", "C.OBJ", "LIB.LIB", "LIST.TXT"}));
  EXPECT_EQ(afterbanner(r.out), "");
}

TEST_F(Extract, ReplacesAnExistingObjectFileWithoutAsking) {
  dir.write("B.OBJ", Bytes(5000, 0xEE));
  auto r = moxlar(dir, {"LIB", "*B"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("B.OBJ"), B);
}

TEST_F(Extract, TwoCommandsForOneModuleWriteItOnce) {
  auto r = moxlar(dir, {"LIB", "*b", "*B.OBJ,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.readtext("LIST.TXT"), checking(libname()) + copying("B"));
  EXPECT_EQ(dir.read("B.OBJ"), B);
}

TEST_F(Extract, FromMicrosoftLayoutOnlyTheModulesRecords) {
  Bytes ms = omfb::mslib({B, A}, 512, Bytes(512, 0x5A));
  dir.write("MS.LIB", ms);
  auto r = moxlar(dir, {"MS", "*a", "*b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_EQ(dir.read("B.OBJ"), B);
  EXPECT_EQ(dir.read("MS.LIB"), ms);
}

TEST_F(Extract, SecondOfThreeUncreatableKeepsFirstStopsAndDeletesNothing) {
  ASSERT_EQ(mkdir(dir.file("B.OBJ").c_str(), 0755), 0);
  // A move: had the extraction not stopped the run, B would leave the library.
  auto r = moxlar(dir, {"LIB", "*a", "-*b", "*c,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't create target object file:  B.OBJ\n");
  EXPECT_EQ(dir.readtext("LIST.TXT"), checking(libname()) + copying("A") + copying("B"));
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_FALSE(dir.exists("C.OBJ"));
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_FALSE(dir.exists("LIB.BAK"));
  EXPECT_FALSE(dir.exists("LIB.$$$"));
}

TEST_F(Extract, MoveWritesTheObjectAndRebuildsWithoutIt) {
  auto r = moxlar(dir, {"LIB", "*-b,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("B.OBJ"), B);
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, C}));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
  EXPECT_EQ(dir.readtext("LIST.TXT"),
            checking(libname()) + copying("B") + "Deleting B from " + libname() + " ...\n");
  EXPECT_EQ(afterbanner(r.out), updating(libname()));
}

TEST_F(Extract, MoveOfMissingModuleWritesNothingButStillRebuilds) {
  auto r = moxlar(dir, {"LIB", "-*Q,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.exists("Q.OBJ"));
  EXPECT_EQ(dir.readtext("LIST.TXT"), checking(libname()));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, B, C}));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
}

TEST(ExtractCreate, LibraryThatDoesNotExistCannotBeCopiedFrom) {
  testrun::TempDir dir;
  dir.write("X.OBJ", mod("X"));
  auto r = moxlar(dir, {"NEW", "*x", "+x"}, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't open original library file\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"X.OBJ"}));
}

// Module names come from the file; whatever path or device they name, the
// object file is a plain file in the current directory or none at all.
struct NameCase {
  std::string theadr;   // the name as stored in the module
  std::string objfile;  // the file written, or empty when refused
  std::string shown;    // the name in the refusal message
};
// What a case is called in the test's name and its failure report.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << "module " << ::testing::PrintToString(c.theadr);
}

class ExtractNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtractNames, ObjectFileStaysInTheCurrentDirectory) {
  const NameCase& c = GetParam();
  testrun::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
  Bytes m = mod(c.theadr, {"entry"});
  Bytes lib = omfb::moxlib({m});
  dir.write("SUB/LIB.LIB", lib);

  // The module's catalogue name is its THEADR name upper-cased and cut at its
  // last point; the copy command names it that way.
  std::string name = c.theadr;
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);

  testrun::Options o;
  o.args = {"LIB", "*" + name};
  o.cwd = dir.file("SUB");
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> expected = {"LIB.LIB"};
  if (c.objfile.empty()) {
    EXPECT_EQ(r.err, "moxlar: can't create target object file:  " + c.shown + "\n");
  } else {
    EXPECT_EQ(r.err, "");
    expected.push_back(c.objfile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.read("SUB/" + c.objfile), m);
  }
  EXPECT_EQ(testrun::listdir(dir.file("SUB")), expected);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"SUB"}));
  EXPECT_EQ(dir.read("SUB/LIB.LIB"), lib);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractNames,
    ::testing::Values(NameCase{"\\SRC\\FOO", "FOO.OBJ", ""}, NameCase{"C:\\X\\BAR", "BAR.OBJ", ""},
                      NameCase{"D:QUX", "QUX.OBJ", ""}, NameCase{"PLAIN", "PLAIN.OBJ", ""},
                      NameCase{"nul", "", "NUL.OBJ"}, NameCase{"CON.X.Y", "", "CON.X.OBJ"},
                      NameCase{"Lpt1", "", "LPT1.OBJ"}, NameCase{"COM4", "", "COM4.OBJ"},
                      NameCase{"AUX", "", "AUX.OBJ"}, NameCase{"PRN.OBJ", "", "PRN.OBJ"},
                      NameCase{"DIR\\", "", ".OBJ"}, NameCase{"...", "", "...OBJ"}));

// A module whose name is longer than 8.3 (NASM names it after its source
// file) is written under the 8.3 form of its name, the name that the add
// step completes the same operand to, so the module can be extracted and
// replaced again. A host file that the name matches as it stands, or whose
// name is that 8.3 form in any case, is the one written.
TEST(ExtractLongNames, ExtractThenReplaceRoundTrips) {
  const Bytes A = mod("A", {"a1"});
  const Bytes LONG = mod("verylongmodulename.asm", {"long1"});
  const Bytes LONG2 = mod("verylongmodulename.asm", {"long1", "long2"}, 99);
  struct Row {
    std::vector<std::string> present;  // host files there before
    std::string written;
  };
  const Row rows[] = {
      {{}, "VERYLONG.OBJ"},
      {{"verylongmodulename.obj"}, "verylongmodulename.obj"},
      {{"verylong.obj"}, "verylong.obj"},
      {{"VeryLong.Obj", "other.obj"}, "VeryLong.Obj"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    testrun::TempDir dir;
    const Bytes lib = omfb::moxlib({A, LONG});
    dir.write("LIB.LIB", lib);
    std::vector<std::string> files = {"LIB.LIB", row.written};
    for (const std::string& f : row.present) {
      dir.write(f, Bytes(7, 0xEE));
      if (f != row.written) files.push_back(f);
    }
    std::sort(files.begin(), files.end());

    auto r = testrun::run(dir, testrun::onc(dir, {"LIB", "*verylongmodulename"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read(row.written), LONG);
    EXPECT_EQ(dir.list(), files);
    EXPECT_EQ(dir.read("LIB.LIB"), lib);

    // The same operand replaces the module from that file.
    dir.write(row.written, LONG2);
    r = testrun::run(dir, testrun::onc(dir, {"LIB", "-+verylongmodulename"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, LONG2}));
    EXPECT_EQ(dir.read("LIB.BAK"), lib);
  }
}

TEST(ExtractSelf, ModuleNamedLikeTheLibraryFileDoesNotOverwriteIt) {
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({mod("FOO", {"foo"}), mod("ZED")});
  dir.write("FOO.OBJ", lib);
  auto r = moxlar(dir, {"FOO.OBJ", "*foo", "*zed"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't create target object file:  FOO.OBJ\n");
  EXPECT_EQ(dir.read("FOO.OBJ"), lib);
  EXPECT_FALSE(dir.exists("ZED.OBJ"));
}

// Also when the module's name is a longer spelling of the library's file
// name: both stand for the host file VERYLONG.OBJ.
TEST(ExtractSelf, ModuleWhoseNameIsLongForTheLibraryFileDoesNotOverwriteIt) {
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({mod("VERYLONGNAME", {"v"}), mod("ZED")});
  dir.write("verylong.obj", lib);
  auto r = testrun::run(dir, testrun::onc(dir, {"verylong.obj", "*verylongname", "*zed"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't create target object file:  VERYLONGNAME.OBJ\n");
  EXPECT_EQ(dir.read("verylong.obj"), lib);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"verylong.obj"});
}

}  // namespace
