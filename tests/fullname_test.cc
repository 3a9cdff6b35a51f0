// File name completion: the table of completed names for a current
// directory deep in a drive and at its root, the names that no longer fit
// their buffer once completed, and the fatal end when the current
// directory cannot be had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/fullname.h"
#include "core/state.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

struct Case {
  const char* input;
  const char* completed;
};

// Drive C: is a temporary directory holding work/sub; each test sets the
// current directory it needs.
class Fullname : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    drive_ = new testrun::TempDir;
    ::setenv("MOXLAR_DRIVE_C", drive_->path().c_str(), 1);
    ASSERT_EQ(::mkdir(drive_->file("work").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(drive_->file("work/sub").c_str(), 0755), 0);
  }
  static void TearDownTestSuite() {
    if (::chdir("/") != 0) std::abort();
    dos::forgetcwd();
    delete drive_;
  }
  static void cd(const std::string& sub) {
    ASSERT_EQ(::chdir(drive_->file(sub).c_str()), 0);
    dos::forgetcwd();
  }
  static std::string complete(const char* input) {
    char name[PATHSIZE + 1];
    std::strcpy(name, input);
    fullname(name);
    return name;
  }
  static testrun::TempDir* drive_;
};
testrun::TempDir* Fullname::drive_;

TEST_F(Fullname, CompletesAgainstADeepCurrentDirectory) {
  cd("work/sub");
  const Case cases[] = {
      {"mylib", "C:\\WORK\\SUB\\MYLIB"},
      {"MyLib.Lib", "C:\\WORK\\SUB\\MYLIB.LIB"},
      {"\\libs\\x.lib", "C:\\LIBS\\X.LIB"},
      {"d:\\libs\\x.lib", "D:\\LIBS\\X.LIB"},
      {"a:list.dat", "A:\\WORK\\SUB\\LIST.DAT"},  // the current drive's dir
      {"lib\\x", "C:\\WORK\\SUB\\LIB\\X"},
      {".\\x", "C:\\WORK\\SUB\\X"},
      {".lib\\x", "C:\\WORK\\SUB\\LIB\\X"},  // a lone point is dropped
      {"..\\x", "C:\\WORK\\X"},
      {"..\\..\\x", "C:\\WORK\\..\\X"},  // only the first ".." is resolved
      {"con", "C:\\WORK\\SUB\\CON"},
      {"", "C:\\WORK\\SUB\\"},
      {"   x.obj", "C:\\WORK\\SUB\\X.OBJ"},                  // leading blanks are skipped
      {"verylongname.objx", "C:\\WORK\\SUB\\VERYLONG.OBJ"},  // 8.3 parts
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.input), c.completed) << c.input;
}

TEST_F(Fullname, CompletesAgainstTheRoot) {
  cd("");
  const Case cases[] = {
      {"x", "C:\\X"},
      {"..\\x", "C:\\X"},  // ".." at the root stays at the root
      {"sub\\x.lib", "C:\\SUB\\X.LIB"},
      {"", "C:\\"},
      {"b:y", "B:\\Y"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.input), c.completed) << c.input;
}

TEST_F(Fullname, CompletedNamesStayAsTheyAre) {
  cd("work/sub");
  for (const char* input : {"mylib", "..\\x.obj", "a:list.dat", "\\libs\\x.lib"}) {
    std::string once = complete(input);
    EXPECT_EQ(complete(once.c_str()), once) << input;
  }
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(ch));
  return s;
}

// Directory parts of 9 characters each, for names of a chosen length.
std::string dirs(int n) {
  std::string d;
  for (int i = 0; i < n; ++i) d += "d2345678\\";
  return d;
}

TEST_F(Fullname, ANameThatJustFitsIsKept) {
  cd("work/sub");
  std::string input = dirs(4) + "d23\\abcdefgh.lib";
  ASSERT_EQ(12 + input.size(), static_cast<size_t>(PATHSIZE));
  EXPECT_EQ(complete(input.c_str()), "C:\\WORK\\SUB\\" + upper(input));
}

// Through the program: a name that completion makes too long for its
// buffer is refused before anything is opened or written.
TEST(FullnameLimits, NamesThatOutgrowTheBufferAreRefused) {
  const std::string cwd = "C:\\WORK\\SUB\\";
  const std::string fits = dirs(4) + "d23\\abcdefgh.lib";   // 64 completed
  const std::string over = dirs(4) + "d234\\abcdefgh.lib";  // 65 completed
  const std::string noext = dirs(5) + "libx";               // 61, +.LIB
  const std::string deep = dirs(6) + "lfile";               // 71 completed
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{fits}, 0, "moxlar: can't open original library file\n"},
      {{over}, 1, "moxlar: file name too long: " + cwd + upper(over) + "\n"},
      {{noext}, 1, "moxlar: file name too long: " + cwd + upper(noext) + ".LIB\n"},
      {{"olib", "-a,", deep}, 1, "moxlar: file name too long: " + cwd + upper(deep) + "\n"},
      {{"olib,", "nul,", deep}, 1, "moxlar: file name too long: " + cwd + upper(deep) + "\n"},
      {{"@" + deep}, 1, "moxlar: file name too long: " + cwd + upper(deep) + "\n"},
  };
  for (const Row& row : rows) {
    testrun::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("work").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("work/sub").c_str(), 0755), 0);
    testrun::Options o;
    o.args = row.args;
    o.env["MOXLAR_DRIVE_C"] = dir.path();
    o.cwd = dir.file("work/sub");
    o.no_input = true;
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, row.status) << row.args.back();
    EXPECT_EQ(r.err, row.err) << row.args.back();
    EXPECT_EQ(dir.list(), std::vector<std::string>{"work"});
  }
}

TEST(FullnameLimits, CurrentDirectoryOutsideEveryDriveIsFatal) {
  testrun::TempDir drive;
  testrun::TempDir elsewhere;
  testrun::Options o;
  o.args = {"mylib"};
  o.env["MOXLAR_DRIVE_C"] = drive.path();
  o.no_input = true;
  auto r = testrun::run(elsewhere, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\nmoxlar: getcwd failed, could not expand file specification\n"
            " -- aborting!\n");
  EXPECT_TRUE(elsewhere.list().empty());
}

}  // namespace
