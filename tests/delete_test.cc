// Deletion ('-'): modules leave the catalogue, and the rebuilt library is
// written without them.
#include "maint_fixture.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

const Bytes A = mod("A", {"a1"});
const Bytes B = mod("B", {"b1"});
const Bytes C = mod("C", {"c1"});
const Bytes D = mod("D", {"d1"});

struct DeleteCase {
  std::vector<std::string> commands;
  std::vector<std::string> deleted;  // in the order the list file shows them
  std::vector<Bytes> kept;           // the rebuilt library's modules
};
// What a case is called in the test's name and its failure report.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.commands); }

class Delete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(Delete, RemovesExactlyTheNamedModules) {
  const DeleteCase& c = GetParam();
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({D, B, A, C});  // stored out of name order
  dir.write("LIB.LIB", lib);
  std::vector<std::string> args = {"LIB"};
  args.insert(args.end(), c.commands.begin(), c.commands.end());
  args.back() += ",";
  args.push_back("LIST.TXT");

  auto r = moxlar(dir, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string libname = dosname(dir, "LIB.LIB");
  std::string list = checking(libname);
  for (const std::string& m : c.deleted) list += "Deleting " + m + " from " + libname + " ...\n";
  EXPECT_EQ(dir.readtext("LIST.TXT"), list);
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib(c.kept));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
  EXPECT_EQ(afterbanner(r.out), updating(libname));
}

INSTANTIATE_TEST_SUITE_P(Table, Delete,
                         ::testing::Values(
                             // first and last, given in reverse order: listed in name order
                             DeleteCase{{"-d", "-A"}, {"A", "D"}, {B, C}},
                             // a name that is not there: nothing listed, all kept, sorted
                             DeleteCase{{"-nothere"}, {}, {A, B, C, D}},
                             // the extension is not part of the module name
                             DeleteCase{{"-b.obj", "-C.LIB"}, {"B", "C"}, {A, D}},
                             // a second command for the same name finds nothing more
                             DeleteCase{{"-b", "-b"}, {"B"}, {A, C, D}},
                             // everything: only the header and end records remain
                             DeleteCase{{"-a", "-b", "-c", "-d"}, {"A", "B", "C", "D"}, {}}));

TEST(DeleteTwins, EachCommandRemovesOneOfTwoModulesOfTheSameName) {
  const Bytes first = mod("T", {"one"});
  const Bytes second = mod("T", {"two"});
  struct Row {
    std::vector<std::string> args;
    std::vector<Bytes> kept;
  };
  for (const Row& row : {Row{{"LIB", "-t"}, {second}}, Row{{"LIB", "-t", "-t"}, {}}}) {
    testrun::TempDir dir;
    dir.write("LIB.LIB", omfb::moxlib({first, second}));
    auto r = moxlar(dir, row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib(row.kept)) << row.args.size();
  }
}

TEST(DeleteCreate, OnALibraryBeingCreatedFindsNothing) {
  testrun::TempDir dir;
  const Bytes X = mod("X", {"x1"});
  dir.write("X.OBJ", X);
  auto r = moxlar(dir, {"NEW", "-x", "+x,", "LIST.TXT"}, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string libname = dosname(dir, "NEW.LIB");
  EXPECT_EQ(dir.readtext("LIST.TXT"),
            checking(dosname(dir, "X.OBJ")) + "Adding X.OBJ to " + libname + " ...\n");
  EXPECT_EQ(dir.read("NEW.LIB"), omfb::moxlib({X}));
}

}  // namespace
