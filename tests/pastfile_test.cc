// Names that reach an input of the run by another road: a name that goes
// on past a file as if it were a directory ("LIB.LIB\.") names no file, as
// on DOS, and a list file, new library or extracted object that is an
// input under another spelling or through a link is refused, so no input
// ever loses a byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

using Bytes = omfb::Bytes;
using Names = std::vector<std::string>;
using testrun::BANNER;

std::string join(const Names& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Every entry of the directory with its bytes (a link read through).
std::map<std::string, Bytes> snapshot(const testrun::TempDir& dir) {
  std::map<std::string, Bytes> all;
  for (const std::string& name : dir.list()) all[name] = dir.read(name);
  return all;
}

const Bytes HELLO = omfb::mod("HELLO", {"hello"});
const Bytes X = omfb::mod("X", {"x1"});
const Bytes LIB = omfb::moxlib({HELLO});

// Drive C: at dir, answers "y" to a creation prompt.
testrun::Result inc(const testrun::TempDir& dir, const Names& args) {
  return testrun::run(dir, testrun::onc(dir, args, "y"));
}

// A library LIB.LIB (module HELLO), HELLO.OBJ and X.OBJ, links made as a
// row asks; every input byte for byte as it was after each run.
TEST(NamesPastAFile, EverySpellingThatReachesAnInputIsRefused) {
  POSIX_ONLY("symbolic links");
  struct Link {
    std::string name, target;
    bool hard;
  };
  struct Row {
    Names args;
    std::string out;  // after the banner
    std::string err;
    std::vector<Link> links = {};
    std::string response = "";  // R.TXT, when the run reads one
  };
  const std::string cantlist = "moxlar: can't open list file\n";
  const std::string cantnew = "moxlar: can't create new library file\n";
  const std::vector<Row> rows = {
      // The list file of a report.
      {{"lib(h),", "LIB.LIB\\."}, "", cantlist},
      {{"lib(h),", "LIB.LIB\\.\\."}, "", cantlist},
      {{"lib(h),", "LIB.LIB\\"}, "", cantlist},
      {{"lib(h),", "lib.lib\\."}, "", cantlist},
      {{"lib(h),", "..\\lib.lib\\."}, "", cantlist},
      {{"lib(h),", "C:\\LIB.LIBIBFDISK\\."}, "", cantlist},
      {{"lib(h),", "X.OBJ\\SUB\\.."}, "", cantlist},
      {{"lib(h),", "X.OBJ\\..\\LIB.LIB"}, "", cantlist},
      {{"LIB,", "LIB.LIB\\"}, "", cantlist},
      {{"@R.TXT"}, "", cantlist, {}, "LIB, LIB.LIB\\\n"},
      // Beside an extraction, an addition, a new library.
      {{"lib", "*hello,", "lib.lib\\."}, "", cantlist},
      {{"LIB", "+X,", "X.OBJ\\"}, "", cantlist},
      {{"lib", "-hello,", "lib.lib\\.,", "new"}, "", cantlist},
      // The list file of the examiner and of the converter.
      {{"#hello(h),", "HELLO.OBJ\\."}, "", "moxlar: can't open list file HELLO.OBJ\\.\n"},
      {{"!LIB", "NEW,", "LIB.LIB\\."}, "", cantlist},
      // The new library, straight or converted.
      {{"LIB", "-HELLO,", "nul,", "LIB.LIB\\."},
       "Creating C:\\LIB.LIB\\., One Moment Please . . .\n",
       cantnew},
      {{"LIB", "+X,", "nul,", "X.OBJ\\."},
       "Creating C:\\X.OBJ\\., One Moment Please . . .\n",
       cantnew},
      {{"LIB", "+X,", "nul,", "HELLO.OBJ\\.\\"},
       "Creating C:\\HELLO.OBJ\\.\\.LIB, One Moment Please . . .\n",
       cantnew},
      {{"!LIB", "LIB.LIB\\."}, "", "moxlar: can't create MOXLAR library file\n"},
      // Links: the same file by another name.
      {{"lib(h),", "L.LIB"},
       "",
       "moxlar: list file is a file of this run: C:\\L.LIB\n",
       {{"L.LIB", "LIB.LIB", false}}},
      {{"lib(h),", "H.LIB"},
       "",
       "moxlar: list file is a file of this run: C:\\H.LIB\n",
       {{"H.LIB", "LIB.LIB", true}}},
      {{"LIB", "+X,", "L.OBJ"},
       "",
       "moxlar: list file is a file of this run: C:\\L.OBJ\n",
       {{"L.OBJ", "X.OBJ", false}}},
      {{"#hello(h),", "H.TXT"},
       "",
       "moxlar: list file is the object file: H.TXT\n",
       {{"H.TXT", "HELLO.OBJ", true}}},
      {{"LIB", "-HELLO,", "nul,", "L.LIB"},
       "Creating C:\\L.LIB, One Moment Please . . .\n",
       "moxlar: new library file would replace an input file\n",
       {{"L.LIB", "LIB.LIB", false}}},
      {{"LIB", "+X,", "nul,", "H"},
       "Creating C:\\H.LIB, One Moment Please . . .\n",
       "moxlar: new library file would replace an input file\n",
       {{"H.LIB", "X.OBJ", true}}},
      // The extracted object is the library itself.
      {{"LIB", "*HELLO"},
       "",
       "moxlar: can't create target object file:  HELLO.OBJ\n",
       {{"HELLO.OBJ", "LIB.LIB", false}}},
  };
  for (const Row& row : rows) {
    testrun::TempDir dir;
    dir.write("LIB.LIB", LIB);
    dir.write("X.OBJ", X);
    dir.write("HELLO.OBJ", HELLO);
    if (!row.response.empty()) dir.write("R.TXT", row.response);
    for (const Link& l : row.links) {
      unlink(dir.file(l.name).c_str());
      int rc = l.hard ? link(dir.file(l.target).c_str(), dir.file(l.name).c_str())
                      : symlink(l.target.c_str(), dir.file(l.name).c_str());
      ASSERT_EQ(rc, 0) << l.name;
    }
    const auto before = snapshot(dir);
    auto r = inc(dir, row.args);
    EXPECT_EQ(r.status, 0) << join(row.args);
    EXPECT_EQ(r.out, BANNER + row.out) << join(row.args);
    EXPECT_EQ(r.err, row.err) << join(row.args);
    EXPECT_EQ(snapshot(dir), before) << join(row.args);
  }
}

// A name that goes on past a file fails in every mode as a name whose
// directory is missing does, never reading the file.
TEST(NamesPastAFile, FailAsAMissingPathInEveryMode) {
  struct Row {
    Names args;  // %s: the name, past a file or through a missing directory
    std::string out, err;
  };
  const std::vector<Row> rows = {
      {{"%s"}, "", "moxlar: can't open original library file\n"},
      {{"%s(h)"}, "", "moxlar: can't open original library file\n"},
      {{"!%s", "NEW"}, "", "moxlar: can't open MS-LIB library file\n"},
      {{"@%s"}, "", "moxlar: can't open response file specified\n"},
  };
  for (const std::string past : {"LIB.LIB\\.", "LIB.LIB\\X", "lib.lib\\..\\LIB.LIB"}) {
    for (const Row& row : rows) {
      testrun::TempDir dir;
      dir.write("LIB.LIB", LIB);
      const auto before = snapshot(dir);
      for (const std::string& name : {past, std::string("NODIR\\X")}) {
        Names args = row.args;
        for (std::string& a : args)
          if (size_t at = a.find("%s"); at != std::string::npos) a.replace(at, 2, name);
        auto r = inc(dir, args);
        EXPECT_EQ(r.status, 0) << join(args);
        EXPECT_EQ(r.out, BANNER + row.out) << join(args);
        EXPECT_EQ(r.err, row.err) << join(args);
        EXPECT_EQ(snapshot(dir), before) << join(args);
      }
    }
  }
  // The examiner and the add step name the file they could not find.
  testrun::TempDir dir;
  dir.write("LIB.LIB", LIB);
  dir.write("X.OBJ", X);
  const auto before = snapshot(dir);
  auto r = inc(dir, {"#X.OBJ\\X"});
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err, "moxlar: can't open object file: C:\\X.OBJ\\X.OBJ\n");
  r = inc(dir, {"LIB", "+X.OBJ\\."});
  EXPECT_EQ(r.out, BANNER + "Updating C:\\LIB.LIB, One Moment Please . . .\n");
  EXPECT_EQ(r.err, "Can't find C:\\X.OBJ\\..  Add rejected\n");
  EXPECT_EQ(dir.read("LIB.LIB"), LIB);
  EXPECT_EQ(dir.read("X.OBJ"), X);
}

}  // namespace
