// The name helpers that every parser and step shares: a point in a directory
// name is never an extension, the buffer limits hold to the character with
// the refusal naming the whole text, and two names stand for one file only
// when the host says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fullname.h"
#include "core/names.h"
#include "core/state.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

const std::string TOOLONG = "moxlar: file name too long: ";

TEST(Names, UpcaseTouchesAsciiLettersOnly) {
  char text[] = "MyLib.lib_\xe4\xb5-1.0";
  upcase(text);
  EXPECT_STREQ(text, "MYLIB.LIB_\xe4\xb5-1.0");
}

TEST(Names, CutatAndCountofSeeEveryOccurrence) {
  struct Row {
    const char* text;
    char c;
    int count;
    const char* cut;  // text up to its first c
  };
  const Row rows[] = {
      {"a,b,,c", ',', 3, "a"}, {",lead", ',', 1, ""}, {"none", ',', 0, "none"},
      {"", ';', 0, ""},        {"x;", ';', 1, "x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(countof(row.text, row.c), row.count) << row.text;
    char buf[16];
    std::strcpy(buf, row.text);
    cutat(buf, row.c);
    EXPECT_STREQ(buf, row.cut) << row.text;
  }
}

TEST(Names, LastpartFollowsTheLastSeparator) {
  const std::pair<const char*, const char*> rows[] = {
      {"C:\\DIR.X\\FILE.EXT", "FILE.EXT"},
      {"A:FOO", "FOO"},
      {"dir/sub/x.obj", "x.obj"},
      {"NAME", "NAME"},
      {"DIR\\", ""},
      {"C:\\A/B:C", "C"},
  };
  for (const auto& [name, part] : rows) EXPECT_STREQ(lastpart(name), part) << name;
}

// Lengths at the limit fit; one character more is refused with the whole
// text in the message, never cut.
TEST(Names, BufferLimitsHoldToTheCharacter) {
  const std::string path(PATHSIZE, 'p');
  const std::string arg(ARGSIZE, 'a');
  testing::internal::CaptureStderr();
  EXPECT_TRUE(fitsname(path.c_str()));
  EXPECT_TRUE(fitsname(path.substr(4).c_str(), ".LIB"));
  EXPECT_TRUE(fitsarg(arg.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(fitsname((path + "x").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), TOOLONG + path + "x\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fitsname(path.substr(3).c_str(), ".LIB"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), TOOLONG + path.substr(3) + ".LIB\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fitsarg((arg + "x").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "moxlar: argument too long: " + arg + "x\n");
}

TEST(Names, DefaultextLooksAtTheFileNameOnly) {
  struct Row {
    std::string name;
    std::string result;
  };
  const Row rows[] = {
      {"C:\\PROJ-1.0\\MYLIB", "C:\\PROJ-1.0\\MYLIB.LIB"},
      {"C:\\PROJ-1.0\\MYLIB.OBJ", "C:\\PROJ-1.0\\MYLIB.OBJ"},
      {"C:\\X\\MYLIB.", "C:\\X\\MYLIB."},  // an empty extension is one
      {"C:\\X.D\\SUB\\", "C:\\X.D\\SUB\\.LIB"},
      {std::string(PATHSIZE - 4, 'n'), std::string(PATHSIZE - 4, 'n') + ".LIB"},
  };
  for (const Row& row : rows) {
    char buf[PATHSIZE + 1];
    std::strcpy(buf, row.name.c_str());
    EXPECT_TRUE(defaultext(buf, ".LIB")) << row.name;
    EXPECT_EQ(buf, row.result);
  }
  const std::string over(PATHSIZE - 3, 'n');
  char buf[PATHSIZE + 1];
  std::strcpy(buf, over.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(defaultext(buf, ".LIB"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), TOOLONG + over + ".LIB\n");
  EXPECT_EQ(buf, over);  // left as it was
}

// The temporary and backup names of an update in place: the extension of
// the file name is replaced, also in place, and a point in a directory name
// is left alone so the file never lands in another directory.
TEST(Names, WithextReplacesTheFileNamesExtension) {
  struct Row {
    std::string name;
    std::string result;
  };
  const Row rows[] = {
      {"C:\\W\\LIB.LIB", "C:\\W\\LIB.$$$"},
      {"C:\\PROJ-1.0\\LIB", "C:\\PROJ-1.0\\LIB.$$$"},
      {"C:\\W\\A.B.C", "C:\\W\\A.B.$$$"},
      {"C:\\W.X\\.LIB", "C:\\W.X\\.$$$"},
      {std::string(PATHSIZE - 4, 'n') + ".LIBRARY", std::string(PATHSIZE - 4, 'n') + ".$$$"},
  };
  for (const Row& row : rows) {
    char out[PATHSIZE + 1];
    EXPECT_TRUE(withext(row.name.c_str(), ".$$$", out)) << row.name;
    EXPECT_EQ(out, row.result);
  }
  char same[PATHSIZE + 1] = "C:\\W\\LIB.LIB";
  EXPECT_TRUE(withext(same, ".BAK", same));
  EXPECT_STREQ(same, "C:\\W\\LIB.BAK");
  char out[PATHSIZE + 1] = "untouched";
  EXPECT_FALSE(withext(std::string(PATHSIZE - 3, 'n').c_str(), ".$$$", out));
  EXPECT_STREQ(out, "untouched");
}

// Drive C: is a fresh directory and the current directory its root.
class SameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MOXLAR_DRIVE_C", dir_.path().c_str(), 1);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    dos::forgetcwd();
    dir_.write("verylongname.lib", "library");
    dir_.write("OTHER.LIB", "other");
  }
  void TearDown() override {
    if (::chdir("/") != 0) std::abort();
    dos::forgetcwd();
    ::unsetenv("MOXLAR_DRIVE_C");
  }
  testrun::TempDir dir_;
};

TEST_F(SameFile, OnefileAsksTheHostOnlyWhenTheSpellingsCouldAgree) {
  EXPECT_TRUE(onefile("C:\\X.LIB", "C:\\X.LIB"));  // no file needed
  EXPECT_TRUE(onefile("C:\\VERYLONGNAME.LIB", "C:\\VERYLONG.LIB"));
  EXPECT_TRUE(onefile("C:\\verylongname.lib", "C:\\VERYLONGNAME.LIB"));
  EXPECT_FALSE(onefile("C:\\VERYLONG.LIB", "C:\\OTHER.LIB"));
  EXPECT_FALSE(onefile("C:\\VERYLONG.LIB", "C:\\VERYLONG.OBJ"));
}

TEST_F(SameFile, NamesfileCompletesTheName) {
  EXPECT_TRUE(namesfile("verylong.lib", "C:\\VERYLONGNAME.LIB"));
  EXPECT_TRUE(namesfile("\\Other.Lib", "C:\\OTHER.LIB"));
  EXPECT_FALSE(namesfile("other.obj", "C:\\OTHER.LIB"));
  // Too long to complete: no file of the run, and no end of the program.
  EXPECT_FALSE(namesfile(std::string(PATHSIZE + 1, 'n').c_str(), "C:\\OTHER.LIB"));
}

}  // namespace
