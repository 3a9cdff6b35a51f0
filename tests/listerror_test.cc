// A list file that cannot be written whole (a full disk) is reported on the
// standard error stream at the end of the run, in every mode that writes
// one, and the run's other work is as it would be; the status is that of
// any other error the program reports.
#include "safety_fixture.h"
#include "support/runner.h"

using namespace maintfx;
using namespace safefx;

namespace {

using Names = std::vector<std::string>;

const std::string FAILED = "moxlar: error writing list file\n";

std::string join(const Names& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

struct Row {
  Names args;
  std::string made;  // a file the run writes besides its list, or ""
};

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {{"LIB(hcns),", "LIST.TXT"}, ""},
      {{"LIB", "*A,", "LIST.TXT"}, "A.OBJ"},
      {{"LIB", "-B,", "LIST.TXT,", "NEW"}, "NEW.LIB"},
      {{"#A.OBJ(hcns),", "LIST.TXT"}, ""},
      {{"!MS", "CONV,", "LIST.TXT"}, "CONV.LIB"},
      {{"@R.TXT"}, ""},
  };
  return all;
}

void setup(const testrun::TempDir& dir) {
  dir.write("LIB.LIB", omfb::moxlib({A, B}));
  dir.write("MS.LIB", omfb::mslib({A, B}, 16, Bytes(32, 0)));
  dir.write("A.OBJ", A);
  dir.write("R.TXT", std::string("LIB(h), LIST.TXT\r\n"));
}

// The writes of the list file refused for want of room, under strace.
TEST(ListFileError, FullDiskIsReportedInEveryMode) {
  if (!caninject()) GTEST_SKIP() << "strace cannot trace here";
  for (const Row& row : rows()) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(join(row.args) + (strict ? " (strict)" : ""));
      testrun::TempDir dir;
      setup(dir);
      // The run as it goes with room for its list.
      auto good = moxlar(dir, row.args);
      ASSERT_EQ(good.err, "");
      ASSERT_GT(dir.read("LIST.TXT").size(), 0u);
      const Bytes made = row.made.empty() ? Bytes{} : dir.read(row.made);
      unlink(dir.file("LIST.TXT").c_str());
      if (!row.made.empty()) unlink(dir.file(row.made).c_str());

      testrun::Options o = traced(
          {"-P", dir.file("LIST.TXT"), "-e", "trace=write", "-e", "inject=write:error=ENOSPC"},
          row.args);
      if (strict) o.env["MOXLAR_STRICT"] = "1";
      auto r = testrun::run(dir, o);
      EXPECT_EQ(r.status, strict ? 1 : 0);
      EXPECT_EQ(r.out, good.out);
      EXPECT_EQ(r.err, FAILED);
      EXPECT_EQ(dir.read("LIST.TXT").size(), 0u);
      if (!row.made.empty()) {
        EXPECT_EQ(dir.read(row.made), made);
      }
    }
  }
}

// A file size limit stops the list short: the part written stays, and the
// run says it is not all.
TEST(ListFileError, ListCutShortByTheFileSizeLimitIsReported) {
  testrun::TempDir dir;
  setup(dir);
  testrun::Options o;
  o.args = {"LIB(hcns),", "LIST.TXT"};
  auto whole = testrun::run(dir, o);
  ASSERT_EQ(whole.err, "");
  const std::string text = dir.readtext("LIST.TXT");
  // The limit counts the bytes on the disk (CR LF on Windows).
  const Bytes bytes = dir.read("LIST.TXT");
  ASSERT_GT(text.size(), 20u);
  unlink(dir.file("LIST.TXT").c_str());
  o.fsize_limit = 20;
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, whole.out);
  EXPECT_EQ(r.err, FAILED);
  EXPECT_EQ(dir.readtext("LIST.TXT"),
            testrun::astext(std::string(bytes.begin(), bytes.begin() + 20)));
}

}  // namespace
