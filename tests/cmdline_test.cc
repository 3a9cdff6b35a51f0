// The librarian's command line: the report flag list, the command prefixes
// and operands, the list file and new library fields and every failure
// row. The parse is seen in-process (the lists and names the call leaves),
// the messages and exit statuses through the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/state.h"
#include "driver/driver.h"
#include "omf/catalogue.h"
#include "report/report.h"
#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

using Names = std::vector<std::string>;

Names names(const CommandEntry* head) {
  Names out;
  for (const CommandEntry* e = head->next; e != nullptr; e = e->next) out.push_back(e->name);
  return out;
}

CommandEntry* newhead() {
  auto* head = new CommandEntry;
  head->next = nullptr;
  head->name[0] = '\0';
  return head;
}

struct Flags {
  int h, c, n, s, w;
  bool operator==(const Flags&) const = default;
};

Flags flags() {
  const ReportFlags& f = reportflags;
  return {f.h, f.c, f.n, f.s, f.w};
}

void clearflags() { reportflags = ReportFlags{}; }

// ---------------------------------------------------------------------------
// flaglist on its own.

TEST(Flaglist, LettersSetFlagsAndWCountsOnlyAfterAHeaderLetter) {
  struct Row {
    const char* input;
    int libmode;
    const char* name;
    Flags flags;
  };
  const Row rows[] = {
      {"olib", 1, "olib", {0, 0, 0, 0, 0}},
      {"olib(h)", 1, "olib", {1, 0, 0, 0, 0}},
      {"olib(c)", 1, "olib", {1, 1, 0, 0, 0}},
      {"olib(n)", 1, "olib", {1, 0, 1, 1, 0}},
      {"olib(s)", 1, "olib", {1, 0, 0, 1, 0}},
      {"olib(hcnsw)", 1, "olib", {1, 1, 1, 1, 1}},
      {"olib(HCNSW)", 1, "olib", {1, 1, 1, 1, 1}},
      {"olib(w)", 1, "olib", {0, 0, 0, 0, 0}},
      {"olib(wh)", 1, "olib", {1, 0, 0, 0, 0}},
      {"olib(hw)", 1, "olib", {1, 0, 0, 0, 1}},
      {"olib(cw)", 1, "olib", {1, 1, 0, 0, 1}},
      {"olib(nw)", 1, "olib", {1, 0, 1, 1, 1}},
      {"olib(sw)", 1, "olib", {1, 0, 0, 1, 1}},
      {"olib(hw)", 0, "olib", {1, 0, 0, 0, 0}},   // an object file: no wait
      {"olib(h),", 1, "olib,", {1, 0, 0, 0, 0}},  // the comma follows the name
      {"olib(h,x,)", 1, "olib,,", {1, 0, 0, 0, 0}},
      {"olib(hxyz)", 1, "olib", {1, 0, 0, 0, 0}},   // other letters ignored
      {"olib(h)s", 1, "olib", {1, 0, 0, 1, 0}},     // letters behind ")" count
      {"olib /p(h),", 1, "olib", {0, 0, 0, 0, 0}},  // a blank drops the rest
      {"olib/P:16(h),", 1, "olib", {0, 0, 0, 0, 0}},
      {"olib(h);x", 1, "olib", {1, 0, 0, 0, 0}},
      {"ol;ib(h);x", 1, "ol;ib", {1, 0, 0, 0, 0}},  // only the last ';' cuts
      {"(hcns)", 1, "", {1, 1, 1, 1, 0}},
      {"", 1, "", {0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    clearflags();
    libmode = static_cast<int16_t>(row.libmode);
    char buf[ARGSIZE + 1];
    std::strcpy(buf, row.input);
    bool left = flaglist(buf, reportflags, libmode == 1);
    EXPECT_STREQ(buf, row.name) << row.input;
    EXPECT_EQ(left, row.name[0] != '\0') << row.input;
    EXPECT_TRUE(flags() == row.flags) << row.input;
  }
}

// ---------------------------------------------------------------------------
// librarian in-process: drive C: is a temporary directory and the current
// directory its root, so names complete to C:\NAME. OLIB.LIB is an empty
// file, which fails the check: the call then returns 1 right after the
// parse and the list file, leaving everything to inspect.

struct Parse {
  Names args;
  int result;
  std::string olib, lfile, nlib;
  Names del, add, cpy;
};

std::string join(const Names& v) {
  std::string s;
  for (const std::string& a : v) s += a + " ";
  return s;
}

class Librarian : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    drive_ = new testrun::TempDir;
    ::setenv("MOXLAR_DRIVE_C", drive_->path().c_str(), 1);
    ::setenv("MOXLAR_PRN", drive_->file("printer").c_str(), 1);
    ASSERT_EQ(::mkdir(drive_->file("SUB").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(drive_->file("DIR.X").c_str(), 0755), 0);
    drive_->write("OLIB.LIB", std::string());
    drive_->write("DIR.X/OLIB", std::string());
  }
  static void TearDownTestSuite() {
    if (::chdir("/") != 0) std::abort();
    dos::forgetcwd();
    delete drive_;
  }

  // The program never frees its state; a test that runs it many times in
  // one process releases it between runs so the leak checker stays quiet.
  static void freelist(CommandEntry*& head) {
    while (head != nullptr) {
      CommandEntry* next = head->next;
      delete head;
      head = next;
    }
  }

  void release() {
    freelist(addlist);
    freelist(cpylist);
    freelist(dellist);
    if (modlist != nullptr) freecatalogue(modlist);
    modlist = nullptr;
    dos::fclose(listfp);
    listfp = nullptr;
  }

  void TearDown() override { release(); }

  void SetUp() override {
    release();
    ASSERT_EQ(::chdir(drive_->path().c_str()), 0);
    dos::forgetcwd();
    resetstate();
    std::strcpy(lfile, "NUL");
    modlist = newcatalogue("memory allocation error");
    addlist = newhead();
    cpylist = newhead();
    dellist = newhead();
    listfp = dos::fopen("NUL", "wt");
    ASSERT_NE(listfp, nullptr);
  }

  // Runs one row from fresh state and compares every field it names.
  void expect(const Parse& row) {
    SetUp();
    EXPECT_EQ(call(row.args), row.result) << join(row.args);
    EXPECT_EQ(olib, row.olib) << join(row.args);
    EXPECT_EQ(lfile, row.lfile) << join(row.args);
    EXPECT_EQ(nlib, row.nlib) << join(row.args);
    EXPECT_EQ(names(dellist), row.del) << join(row.args);
    EXPECT_EQ(names(addlist), row.add) << join(row.args);
    EXPECT_EQ(names(cpylist), row.cpy) << join(row.args);
  }

  int call(const Names& args) {
    store_ = {"moxlar"};
    store_.insert(store_.end(), args.begin(), args.end());
    ptrs_.clear();
    for (std::string& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
    return librarian(static_cast<int>(store_.size()), ptrs_.data());
  }

  static testrun::TempDir* drive_;
  Names store_;
  std::vector<char*> ptrs_;
};
testrun::TempDir* Librarian::drive_;

TEST_F(Librarian, CommandPrefixesFillTheLists) {
  const std::string L = "C:\\OLIB.LIB";
  const Parse rows[] = {
      {{"olib"}, 1, L, "NUL", "", {}, {}, {}},
      {{"OLIB.LIB"}, 1, L, "NUL", "", {}, {}, {}},
      {{"olib;comment"}, 1, L, "NUL", "", {}, {}, {}},
      {{"olib", "*mod"}, 1, L, "NUL", "", {}, {}, {"MOD"}},
      {{"olib", "-mod"}, 1, L, "NUL", "", {"MOD"}, {}, {}},
      {{"olib", "+mod"}, 1, L, "NUL", "", {}, {"MOD"}, {}},
      {{"olib", "*+mod"}, 1, L, "NUL", "", {}, {}, {"MOD"}},
      {{"olib", "+*mod"}, 1, L, "NUL", "", {}, {"MOD"}, {}},
      {{"olib", "-*mod"}, 1, L, "NUL", "", {"MOD"}, {}, {"MOD"}},
      {{"olib", "*-mod"}, 1, L, "NUL", "", {"MOD"}, {}, {"MOD"}},
      {{"olib", "+-mod"}, 1, L, "NUL", "", {"MOD"}, {"MOD"}, {}},
      {{"olib", "-+mod"}, 1, L, "NUL", "", {"MOD"}, {"MOD"}, {}},
      {{"olib", "-*+mod"}, 1, L, "NUL", "", {"MOD"}, {}, {"MOD"}},
      {{"olib", "*+-mod"}, 1, L, "NUL", "", {"MOD"}, {}, {"MOD"}},
      {{"olib", "+*-mod"}, 1, L, "NUL", "", {"MOD"}, {"MOD"}, {}},
      {{"olib", "++--**mod"}, 1, L, "NUL", "", {"MOD"}, {"MOD"}, {}},
      {{"olib", "-mod.obj"}, 1, L, "NUL", "", {"MOD"}, {}, {}},
      {{"olib", "+mod.obj"}, 1, L, "NUL", "", {}, {"MOD.OBJ"}, {}},
      {{"olib", "*x.lib"}, 1, L, "NUL", "", {}, {}, {"X"}},
      {{"olib", "+x.lib"}, 1, L, "NUL", "", {}, {"X.LIB"}, {}},
      {{"olib", "-a.lib.obj"}, 1, L, "NUL", "", {"A.LIB"}, {}, {}},
      {{"olib", "-a", "-a"}, 1, L, "NUL", "", {"A", "A"}, {}, {}},
      {{"olib", "-c", "-A", "-b", "-ab"}, 1, L, "NUL", "", {"A", "AB", "B", "C"}, {}, {}},
      {{"olib", "-_", "-b", "-B"}, 1, L, "NUL", "", {"B", "B", "_"}, {}, {}},
      {{"olib", "/P:16", "+a"}, 1, L, "NUL", "", {}, {"A"}, {}},
      {{"olib", "/PAGESIZE:512", "+a"}, 1, L, "NUL", "", {}, {"A"}, {}},
      {{"olib", "+a/P:16"}, 1, L, "NUL", "", {}, {"A"}, {}},
      {{"olib", "-a;b", ";", "+c"}, 1, L, "NUL", "", {"A"}, {"C"}, {}},
  };
  for (const Parse& row : rows) expect(row);
}

TEST_F(Librarian, ListFileAndNewLibraryFields) {
  const std::string L = "C:\\OLIB.LIB";
  const Parse rows[] = {
      {{"olib,", "lfile"}, 1, L, "C:\\LFILE", "", {}, {}, {}},
      {{"olib,", "lfile", "+a"}, 1, L, "C:\\LFILE", "", {}, {}, {}},
      {{"olib,", "+a"}, 1, L, "NUL", "", {}, {"A"}, {}},
      {{"olib", "-a,", "lfile;x"}, 1, L, "C:\\LFILE", "", {"A"}, {}, {}},
      {{"olib", "-a,", "lfile/x"}, 1, L, "C:\\LFILE", "", {"A"}, {}, {}},
      {{"olib", "+a,", "lfile,", "nlib"}, 1, L, "C:\\LFILE", "C:\\NLIB.LIB", {}, {"A"}, {}},
      {{"olib", "+a,", "lfile,", "nlib.x;y"}, 1, L, "C:\\LFILE", "C:\\NLIB.X", {}, {"A"}, {}},
      // A new library that is the library itself means an update in place.
      {{"olib", "+a,", "lfile,", "olib"}, 1, L, "C:\\LFILE", "", {}, {"A"}, {}},
      {{"olib", "+a,", "lfile,", "\\OLIB.LIB"}, 1, L, "C:\\LFILE", "", {}, {"A"}, {}},
      // Two commas after an operand leave only the new library pending.
      {{"olib", "+a,,", "nlib"}, 1, L, "NUL", "C:\\NLIB.LIB", {}, {"A"}, {}},
      // The scan ends at the list file; later commands are never looked at.
      {{"olib,", "lfile", "-a", "*b"}, 1, L, "C:\\LFILE", "", {}, {}, {}},
      // A list file pending with nothing behind: an empty text, which
      // completes to the current directory and cannot be opened.
      {{"olib,"}, 1, L, "C:\\", "", {}, {}, {}},
      // The new library is completed before the list file is opened.
      {{"olib", "-a,", ",", "nlib"}, 1, L, "C:\\", "C:\\NLIB.LIB", {"A"}, {}, {}},
      {{"olib,", "sub"}, 1, L, "C:\\SUB", "", {}, {}, {}},
  };
  for (const Parse& row : rows) expect(row);
}

TEST_F(Librarian, InvalidParametersReturnZero) {
  const Names rows[] = {
      {"olib", "+"},         {"olib", "-*"},         {"olib", "*-+"},  {"olib", "foo"},
      {"olib", "-a", "foo"}, {"olib", "-a;", "foo"}, {"olib,", "a,,"},  // two commas in the list
                                                                        // file text
  };
  for (const Names& args : rows) {
    SetUp();
    EXPECT_EQ(call(args), 0) << join(args);
  }
}

TEST_F(Librarian, ReportFlagsAndTheListFile) {
  struct Row {
    Names args;
    Flags flags;
  };
  const Row rows[] = {
      {{"olib(hcnsw)"}, {1, 1, 1, 1, 1}},  // no list file: the wait stays
      {{"olib(hcnsw),", "CON"}, {1, 1, 1, 1, 1}},
      {{"olib(hcnsw),", "con"}, {1, 1, 1, 1, 1}},
      {{"olib(hcnsw),", "PRN"}, {1, 1, 1, 1, 0}},
      {{"olib(hcnsw),", "lfile"}, {1, 1, 1, 1, 0}},
      {{"olib(hw)"}, {1, 0, 0, 0, 1}},
      {{"olib(w)"}, {0, 0, 0, 0, 0}},
      {{"olib(wh)"}, {1, 0, 0, 0, 0}},
      {{"olib(h)", "-a"}, {0, 0, 0, 0, 0}},  // a command clears the flags
      {{"olib(hcnsw),", "+a"}, {0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SetUp();
    EXPECT_EQ(call(row.args), 1) << join(row.args);
    EXPECT_TRUE(flags() == row.flags) << join(row.args);
    EXPECT_EQ(libmode, 1);
  }
}

// A long command line, typed in no particular order and with repeats, comes
// out sorted with every repeat kept; the copies of a move go into both lists.
TEST_F(Librarian, ManyCommandsComeOutSorted) {
  Names args = {"olib"};
  Names expected;
  std::mt19937 shuffle(12345);
  for (int i = 0; i < 30000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%05d", static_cast<int>(shuffle() % 20000));
    args.push_back(std::string(i % 3 == 0 ? "-*" : "-") + name);
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(call(args), 1);
  EXPECT_EQ(names(dellist), expected);
  Names copies = names(cpylist);
  EXPECT_EQ(copies.size(), 10000u);
  EXPECT_TRUE(std::is_sorted(copies.begin(), copies.end()));
}

TEST_F(Librarian, APointInTheCurrentDirectoryIsNoExtension) {
  ASSERT_EQ(::chdir(drive_->file("DIR.X").c_str()), 0);
  dos::forgetcwd();
  EXPECT_EQ(call({"olib"}), 1);
  EXPECT_STREQ(olib, "C:\\DIR.X\\OLIB.LIB");
}

TEST_F(Librarian, MissingLibraryWithoutAddStopsAfterTheParse) {
  EXPECT_EQ(call({"nolib", "-a", "*b"}), 1);
  EXPECT_STREQ(olib, "C:\\NOLIB.LIB");
  EXPECT_EQ(names(dellist), Names{"A"});
  EXPECT_EQ(names(cpylist), Names{"B"});
  EXPECT_EQ(createlib, 0);
}

// ---------------------------------------------------------------------------
// The same command line through the program: messages and exit statuses.

using testrun::BANNER;
const std::string INVALID =
    "moxlar: invalid parameter - please consult User's Guide or type "
    "'moxlar'\n";

TEST(LibrarianRun, FailureRows) {
  const std::string arg82 = "-" + std::string(81, 'a');
  const std::string op67 = "-" + std::string(67, 'b');
  const std::string op66 = "-" + std::string(66, 'c');
  const std::string name65 = std::string(65, 'd');
  struct Row {
    Names args;
    int status;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"(h)"}, 0, "moxlar: invalid library name\n"},
      {{"/P:16"}, 0, "moxlar: invalid library name\n"},
      {{"olib", "+"}, 1, INVALID},
      {{"olib", "-*"}, 1, INVALID},
      {{"olib", "foo"}, 1, INVALID},
      {{"olib,", "sub"}, 0, "moxlar: can't open list file\n"},
      {{"olib,", "lfile"}, 0, "moxlar: can't open original library file\n"},
      {{"olib", "-a,,", "nlib"}, 0, "moxlar: can't open list file\n"},
      {{"olib,"}, 0, "moxlar: can't open list file\n"},
      {{"olib", op66}, 0, "moxlar: can't open original library file\n"},
      // Texts that do not fit their buffers are refused, not cut.
      {{"olib", arg82}, 1, "moxlar: argument too long: " + arg82 + "\n"},
      {{"olib", op67}, 1, "moxlar: command operand too long: " + op67.substr(1) + "\n"},
      {{name65}, 1, "moxlar: file name too long: " + name65 + "\n"},
      {{"olib,", name65}, 1, "moxlar: file name too long: " + name65 + "\n"},
  };
  for (const Row& row : rows) {
    testrun::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0755), 0);
    testrun::Options o;
    o.args = row.args;
    o.env["MOXLAR_DRIVE_C"] = dir.path();
    o.no_input = true;
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, row.status) << join(row.args);
    EXPECT_EQ(r.out, BANNER) << join(row.args);
    EXPECT_EQ(r.err, row.err) << join(row.args);
    Names expected = {"SUB"};
    if (row.args.size() == 2 && row.args[1] == "lfile") expected = {"LFILE", "SUB"};
    EXPECT_EQ(dir.list(), expected) << join(row.args);
  }
}

// Every name that a step of the run would open is completed and checked
// before the first step writes anything: one that does not fit ends the run
// before the extraction has written its object file, and before the list
// file is created.
TEST(LibrarianRun, OverlongNamesAreRefusedBeforeAnythingIsWritten) {
  std::string dirs;  // six directories, 54 characters
  for (int i = 0; i < 6; ++i) dirs += "D2345678\\";
  const std::string sixty = "\\" + std::string(59, 'P');
  const std::string lib = dirs + "LIBXX.A";  // 64 characters completed
  struct Row {
    Names args;  // after the library and the extraction "*a"
    std::string refused;
  };
  const std::vector<Row> rows = {
      {{"+" + sixty + "\\x"}, "C:" + sixty + "\\X.OBJ"},
      {{"-+" + sixty + "\\x.lib"}, "C:" + sixty + "\\X.LIB"},
      {{"+" + std::string(63, 'q')}, std::string(63, 'Q')},
      {{"-b,", "list,", dirs + "nlib"}, "C:\\" + dirs + "NLIB.LIB"},
      {{"-b,", dirs + "list.txt"}, "C:\\" + dirs + "LIST.TXT"},
      {{"-b"}, "C:\\" + dirs + "LIBXX.$$$"},
      {{"+c,", "list"}, "C:\\" + dirs + "LIBXX.$$$"},
  };
  const omfb::Bytes a = omfb::module({"A", {"a1"}, 16, ""});
  const omfb::Bytes b = omfb::module({"B", {"b1"}, 16, ""});
  const omfb::Bytes c = omfb::module({"C", {"c1"}, 16, ""});
  const omfb::Bytes library = omfb::moxlib({a, b});
  for (const Row& row : rows) {
    SCOPED_TRACE(join(row.args));
    testrun::TempDir dir;
    std::string host = dirs;
    std::replace(host.begin(), host.end(), '\\', '/');
    std::filesystem::create_directories(dir.file(host));
    dir.write(host + "LIBXX.A", library);
    dir.write("C.OBJ", c);
    Names args = {"\\" + lib, "*a"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = testrun::run(dir, testrun::onc(dir, args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "moxlar: file name too long: " + row.refused + "\n");
    EXPECT_EQ(dir.list(), (Names{"C.OBJ", "D2345678"}));
    EXPECT_EQ(dir.read(host + "LIBXX.A"), library);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file(host)),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// A list file that names one of the run's libraries or object files is
// refused before it is opened: opened for writing it would empty the library
// or an object file to be added, or its text would land inside the library or
// object file that the run writes.
TEST(LibrarianRun, AListFileNamingAFileOfTheRunIsRefused) {
  const omfb::Bytes a = omfb::module({"A", {"a1"}, 16, ""});
  const omfb::Bytes b = omfb::module({"B", {"b1"}, 16, ""});
  const omfb::Bytes lib = omfb::moxlib({a});
  struct Row {
    Names args;
    std::string named;  // the list file, completed
  };
  const std::vector<Row> rows = {
      {{"lib(h),", "lib.lib"}, "LIB.LIB"},
      {{"lib", "-a,", "Lib.Lib"}, "LIB.LIB"},
      {{"lib", "+b,", "b.obj"}, "B.OBJ"},
      {{"lib", "*a,", "a.obj"}, "A.OBJ"},
      {{"lib", "-a,", "new.lib,", "new"}, "NEW.LIB"},
      {{"lib", "-a,", "lib.$$$"}, "LIB.$$$"},
      {{"lib", "-a,", "lib.bak,", "lib"}, "LIB.BAK"},
      {{"nolib", "+b,", "nolib.lib"}, "NOLIB.LIB"},
  };
  for (const Row& row : rows) {
    testrun::TempDir dir;
    dir.write("LIB.LIB", lib);
    dir.write("B.OBJ", b);
    testrun::Options o;
    o.args = row.args;
    o.env["MOXLAR_DRIVE_C"] = dir.path();
    o.input = "y";
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0) << join(row.args);
    EXPECT_EQ(r.out, BANNER) << join(row.args);
    EXPECT_EQ(r.err, "moxlar: list file is a file of this run: C:\\" + row.named + "\n")
        << join(row.args);
    EXPECT_EQ(dir.list(), (Names{"B.OBJ", "LIB.LIB"})) << join(row.args);
    EXPECT_EQ(dir.read("LIB.LIB"), lib) << join(row.args);
    EXPECT_EQ(dir.read("B.OBJ"), b) << join(row.args);
  }
  // Another name is opened as before, also beside an update to a new library.
  testrun::TempDir dir;
  dir.write("LIB.LIB", lib);
  testrun::Options o;
  o.args = {"lib", "-a,", "lib.bak,", "new"};
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  o.no_input = true;
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.list(), (Names{"LIB.BAK", "LIB.LIB", "NEW.LIB"}));
  EXPECT_EQ(dir.read("NEW.LIB"), omfb::moxlib({}));
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
}

// Where a project is unpacked, such as ~/proj-1.0: a point in a directory
// name is no extension, so the README's examples work there as anywhere.
TEST(LibrarianRun, ReadmeExamplesWorkFromADottedDirectory) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(MOXLAR_SOURCE_DIR) / "examples";
  auto bytes = [&](const char* name) {
    std::ifstream f(examples / name, std::ios::binary);
    return omfb::Bytes(std::istreambuf_iterator<char>(f), {});
  };
  const omfb::Bytes hello = bytes("HELLO.OBJ"), strlenobj = bytes("STRLEN.OBJ");
  ASSERT_FALSE(hello.empty());
  ASSERT_FALSE(strlenobj.empty());
  std::string listing;  // the report, the same from every directory
  for (const char* project : {"proj", "proj-1.0", "v1.2/moxlar-1.0"}) {
    SCOPED_TRACE(project);
    testrun::TempDir dir;
    const fs::path home = fs::path(dir.file(project));
    fs::create_directories(home / "examples");
    fs::copy_file(examples / "SAMPLE.LIB", home / "examples" / "SAMPLE.LIB");
    fs::copy_file(examples / "HELLO.OBJ", home / "HELLO.OBJ");
    fs::copy_file(examples / "STRLEN.OBJ", home / "STRLEN.OBJ");

    testrun::Options o;
    o.cwd = home.string();
    o.no_input = true;
    o.args = {"examples\\sample(hcns),", "con"};
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nHELLO\n"), std::string::npos) << r.out;
    if (listing.empty()) listing = r.out;
    EXPECT_EQ(r.out, listing);

    o.args = {"mylib", "+hello", "+strlen"};
    o.no_input = false;
    o.input = "y";
    r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::ifstream made(home / "MYLIB.LIB", std::ios::binary);
    EXPECT_EQ(omfb::Bytes(std::istreambuf_iterator<char>(made), {}),
              omfb::moxlib({hello, strlenobj}));

    // The examiner and the converter complete their names alike.
    o.input.clear();
    o.no_input = true;
    o.args = {"#hello"};
    r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    o.args = {"!examples\\sample", "newlib"};
    r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(home / "NEWLIB.LIB"));
  }
}

// A library that does not exist is to be created when modules are added:
// the adding step asks first, and a "no" leaves the directory as it was.
TEST(LibrarianRun, MissingLibraryWithAddAsksToCreateIt) {
  testrun::TempDir dir;
  testrun::Options o;
  o.args = {"newlib", "+a"};
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  o.input = "n";
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Library file does not exist.  Create? "), std::string::npos);
  EXPECT_EQ(r.err.find("can't open original library file"), std::string::npos);
  EXPECT_TRUE(dir.list().empty());
}

}  // namespace
