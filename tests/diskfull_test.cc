// Writes that fail for real: the file size limit of the process stands in
// for a full disk. Nothing partial may remain and the library must be as it
// was.
#include "maint_fixture.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

constexpr long LIMIT = 100000;  // bytes any one file may grow to

const Bytes SMALL = mod("A", {"a1"});
// Each over half the limit: two of them cannot fit into one file.
const Bytes BIG1 = bigmod("B", 1, 60000);
const Bytes BIG2 = bigmod("C", 1, 60000);

testrun::Result limited(const testrun::TempDir& dir, const std::vector<std::string>& args) {
  testrun::Options o;
  o.args = args;
  o.fsize_limit = LIMIT;
  return testrun::run(dir, o);
}

struct FullCase {
  std::vector<std::string> args;
  std::vector<std::string> files;  // the directory afterwards
};
// What a case is called in the test's name and its failure report.
void PrintTo(const FullCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class DiskFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(DiskFull, RebuildCancelsAndDeletesItsOutput) {
  const FullCase& c = GetParam();
  testrun::TempDir dir;
  // The input is written by the test, outside the limit.
  Bytes lib = omfb::moxlib({BIG2, BIG1, SMALL});
  dir.write("LIB.LIB", lib);
  dir.write("LIB.BAK", std::string("old backup"));
  auto r = limited(dir, c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "moxlar: error writing to new library file\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.readtext("LIB.BAK"), "old backup");
  EXPECT_EQ(dir.list(), c.files);
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFull,
                         ::testing::Values(FullCase{{"LIB", "-nothere"}, {"LIB.BAK", "LIB.LIB"}},
                                           FullCase{{"LIB", "-nothere,", "LIST.TXT,", "NEW"},
                                                    {"LIB.BAK", "LIB.LIB", "LIST.TXT"}},
                                           FullCase{{"LIB", "/MS"}, {"LIB.BAK", "LIB.LIB"}},
                                           FullCase{{"LIB", "/MS:512,", "LIST.TXT,", "NEW"},
                                                    {"LIB.BAK", "LIB.LIB", "LIST.TXT"}}));

TEST(DiskFullTail, LastBufferThatCannotBeWrittenStillCancels) {
  // Everything up to the end record fits under the limit and the end record
  // does not: its bytes still sit in the stream's buffer when every write
  // has reported success, so the failure can only show when the output is
  // closed. A library without its end record must not replace the original.
  testrun::TempDir dir;
  const size_t probe = 50000;
  size_t overhead = bigmod("B", {probe, probe}).size() - 2 * probe;
  Bytes body = bigmod("B", {probe, static_cast<size_t>(LIMIT) - 1 - 4 - overhead - probe});
  Bytes lib = omfb::moxlib({body});
  ASSERT_EQ(lib.size(), static_cast<size_t>(LIMIT) + 3);
  dir.write("LIB.LIB", lib);
  auto r = limited(dir, {"LIB", "-nothere"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "moxlar: error writing to new library file\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB"}));
}

TEST(DiskFullCreate, CancelledCreationLeavesNoLibrary) {
  testrun::TempDir dir;
  dir.write("B.OBJ", BIG1);
  dir.write("C.OBJ", BIG2);
  testrun::Options o;
  o.args = {"NEW", "+b", "+c"};
  o.input = "y";
  o.fsize_limit = LIMIT;
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "moxlar: error writing to new library file\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"B.OBJ", "C.OBJ"}));
}

TEST(DiskFullExtract, PartialObjectFileIsDeletedAndEarlierOnesKept) {
  testrun::TempDir dir;
  Bytes huge = bigmod("B", 2, 60000);  // over the limit on its own
  Bytes lib = omfb::moxlib({SMALL, huge, BIG2});
  dir.write("LIB.LIB", lib);
  auto r = limited(dir, {"LIB", "*a", "*b", "-*c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: error writing object file\n");
  EXPECT_EQ(dir.read("A.OBJ"), SMALL);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.OBJ", "LIB.LIB"}));
}

}  // namespace
