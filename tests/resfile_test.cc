// Response files: the text is cut into tokens at blanks, tabs, line ends,
// '&' and ',', a token followed by a non-command token gets a comma, and
// the list runs in the mode its first token names. Seen through the
// program with drive C: at a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

const std::string NOLIB = "moxlar: can't open original library file\n";
const std::string NOLIST = "moxlar: can't open list file\n";

testrun::Result moxlar(const testrun::TempDir& dir, const std::vector<std::string>& args) {
  return testrun::run(dir, testrun::onc(dir, args));
}

std::vector<std::string> without(std::vector<std::string> files, const std::string& name) {
  std::erase(files, name);
  return files;
}

// A response file and a command line that must make the same run.
TEST(Resfile, FiveLinesRunLikeTheCommandLine) {
  using namespace omfb;
  auto fixture = [](const testrun::TempDir& dir) {
    dir.write("OLIB.LIB",
              moxlib({module({"B", {"_b"}, 4, ""}), module({"C", {"_c"}, 6, "c text"})}));
    dir.write("A.OBJ", module({"A", {"_a"}, 2, ""}));
  };
  testrun::TempDir viafile, vialine;
  fixture(viafile);
  fixture(vialine);
  viafile.write("RESP", std::string("olib\n+a -b &\n*c\nlfile\nnlib\n"));
  auto a = moxlar(viafile, {"@resp"});
  auto b = moxlar(vialine, {"olib", "+a", "-b", "*c,", "lfile,", "nlib"});
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(without(viafile.list(), "RESP"), vialine.list());
  for (const std::string& f : vialine.list()) EXPECT_EQ(viafile.read(f), vialine.read(f)) << f;
  // The run did its work: C copied out, the new library written.
  EXPECT_TRUE(vialine.exists("C.OBJ"));
  EXPECT_TRUE(vialine.exists("NLIB.LIB"));
  EXPECT_NE(vialine.readtext("LFILE").find("Checking integrity of C:\\OLIB.LIB"),
            std::string::npos);
}

// Runs on a library that does not exist, so that the list file (created
// before the library is opened) and the messages show how the text was
// cut into arguments.
TEST(Resfile, TokensBecomeArguments) {
  const std::string t81(81, 'a');
  std::string many = "olib";
  for (int i = 0; i < 96; ++i) many += " -m";
  struct Row {
    std::string text;
    int status;
    std::string err;
    std::vector<std::string> files;  // besides RESP
  };
  const std::vector<Row> rows = {
      {"olib", 0, NOLIB, {}},
      {"olib, lfile", 0, NOLIB, {"LFILE"}},
      {"olib\nlfile\n", 0, NOLIB, {"LFILE"}},
      {"olib\r\nlfile\r\n", 0, NOLIB, {"LFILE"}},
      {"\t olib,lfile", 0, NOLIB, {"LFILE"}},
      {"olib -a &\n-b lfile", 0, NOLIB, {"LFILE"}},
      {"olib -a\n-b\nlfile", 0, NOLIB, {"LFILE"}},
      // An empty field cannot be written: olib,,nlib is olib nlib, and
      // NLIB becomes the list file.
      {"olib,,nlib", 0, NOLIB, {"NLIB"}},
      // A page size option is a non-command token.
      {"olib /P:16", 0, NOLIST, {}},
      {"olib /PAGESIZE:512 -a lfile", 0, NOLIB, {"LFILE"}},
      {"olib -a /P:16 lfile", 0, NOLIB, {"LFILE"}},
      // The text ends at the DOS end-of-text byte.
      {"olib\x1a lfile", 0, NOLIB, {}},
      // "-v" and "@" mean nothing here: they are library names.
      {"-v", 0, NOLIB, {}},
      {"@x", 0, NOLIB, {}},
      // A command token gives the token before it no comma: the
      // examiner then has no list file operand.
      {"#objmod +x", 0, "moxlar: can't open object file: C:\\OBJMOD.OBJ\n", {}},
      // Invalid parameters end with status 1 and no message on this path.
      {"olib +", 1, "", {}},
      {"olib foo bar", 0, NOLIB, {"FOO"}},
      {"olib\nfoo\n-a", 0, NOLIB, {"FOO"}},
      // No token at all.
      {"", 1, "", {}},
      {" \t\r\n&,&,\n", 1, "", {}},
      // A long token keeps its first 81 characters, which are then too
      // long for the library name.
      {t81 + "bbbbbbbbbbbbbbbbbbbb", 1, "moxlar: file name too long: " + t81 + "\n", {}},
      // 98 arguments are taken: the lone "+" is an invalid command as
      // argument 98; a 99th token refuses the whole file.
      {many + " +", 1, "", {}},
      {many + " -m +", 1, "moxlar: too many parameters in response file:  C:\\RESP\n", {}},
  };
  for (const Row& row : rows) {
    testrun::TempDir dir;
    dir.write("RESP", row.text);
    auto r = moxlar(dir, {"@resp"});
    EXPECT_EQ(r.status, row.status) << row.text;
    EXPECT_EQ(r.err, row.err) << row.text;
    EXPECT_EQ(without(dir.list(), "RESP"), row.files) << row.text;
  }
}

// A file of more than 98 tokens runs nothing: run in part, a file whose
// dropped tail holds the new library's name would update the original in
// place instead.
TEST(Resfile, MoreThan98TokensRunNothing) {
  using namespace omfb;
  const Bytes a = module({"A", {"_a"}, 2, ""});
  const Bytes x = module({"X", {"_x"}, 4, ""});
  const Bytes lib = moxlib({x});
  struct Row {
    int deletes;  // "-x" tokens between the library and "+a"
    int tokens;
  };
  for (const Row& row : {Row{94, 98}, Row{95, 99}, Row{150, 154}}) {
    SCOPED_TRACE(row.tokens);
    testrun::TempDir dir;
    dir.write("LIB.LIB", lib);
    dir.write("A.OBJ", a);
    std::string text = "lib\n";
    for (int i = 0; i < row.deletes; ++i) text += "-x\n";
    text += "+a\nlist\nnewlib\n";
    dir.write("RESP", text);
    auto r = moxlar(dir, {"@resp"});
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    EXPECT_EQ(dir.read("A.OBJ"), a);
    if (row.tokens <= 98) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.list(),
                (std::vector<std::string>{"A.OBJ", "LIB.LIB", "LIST", "NEWLIB.LIB", "RESP"}));
      EXPECT_EQ(dir.read("NEWLIB.LIB"), moxlib({a}));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "moxlar: too many parameters in response file:  C:\\RESP\n");
      EXPECT_EQ(r.out, testrun::BANNER);
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.OBJ", "LIB.LIB", "RESP"}));
    }
  }
}

TEST(Resfile, ObjectModuleLineRunsTheExaminer) {
  testrun::TempDir dir;
  dir.write("RESP", std::string("#objmod lfile\n"));
  auto r = moxlar(dir, {"@resp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't open object file: C:\\OBJMOD.OBJ\n");
  // The examiner takes the list file name as typed.
  EXPECT_EQ(without(dir.list(), "RESP"), std::vector<std::string>{"lfile"});
}

TEST(Resfile, UnopenableResponseFile) {
  for (const char* arg : {"@missing", "@", "@sub"}) {
    testrun::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0755), 0);
    auto r = moxlar(dir, {arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "moxlar: can't open response file specified\n") << arg;
  }
}

}  // namespace
