// Adding ('+'): object modules and appended libraries, checked against the
// library for duplicate names and public symbols, merged in name order;
// and the creation of a library that does not exist yet.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "maint_fixture.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

std::string dupname(const std::string& m) {
  return "Duplicate module name '" + m + ".'  Add rejected.\n";
}
std::string dupsym(const std::string& s, const std::string& m) {
  return "Duplicate symbol '" + s + "' in append module '" + m + ".'  Add rejected.\n";
}

const std::string NOTUPDATED = "moxlar: library not updated\n";

class Add : public ::testing::Test {
 protected:
  testrun::TempDir dir;
  std::string libname() const { return dosname(dir, "LIB.LIB"); }
  std::string adding(const std::string& entry) const {
    return "Adding " + entry + " to " + libname() + " ...\n";
  }
};

TEST_F(Add, ObjectModuleSortsBetweenLibraryModules) {
  const Bytes A = mod("A", {"a1"}), M = mod("M", {"m1"}), Z = mod("Z", {"z1"});
  Bytes lib = omfb::moxlib({A, Z});
  dir.write("LIB.LIB", lib);
  dir.write("M.OBJ", M);
  auto r = moxlar(dir, {"LIB", "+m,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.readtext("LIST.TXT"),
            checking(libname()) + checking(dosname(dir, "M.OBJ")) + adding("M.OBJ"));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, M, Z}));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
  EXPECT_EQ(afterbanner(r.out), updating(libname()));
}

TEST_F(Add, BareNameAddsTheObjectFileWhateverItsModuleIsCalled) {
  const Bytes A = mod("A"), Z = mod("Z");
  const Bytes bar = mod("bar.x", {"bar"});  // catalogued as BAR
  dir.write("LIB.LIB", omfb::moxlib({Z, A}));
  dir.write("FOO.OBJ", bar);
  auto r = moxlar(dir, {"LIB", "+foo,", "LIST.TXT"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.readtext("LIST.TXT"),
            checking(libname()) + checking(dosname(dir, "FOO.OBJ")) + adding("FOO.OBJ"));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, bar, Z}));
}

TEST_F(Add, AppendedLibraryLosesOnlyItsClashingModules) {
  const Bytes A = mod("A", {"pa"}), K = mod("K", {"pk"}), Z = mod("Z", {"pz"});
  dir.write("LIB.LIB", omfb::moxlib({A, K, Z}));
  // K clashes by name (and by symbol, which is then not looked at), N by a
  // symbol of Z; M and O sort between the library's modules.
  const Bytes M = mod("M", {"pm"}), K2 = mod("K", {"pa"}), N = mod("N", {"pz", "pn"}),
              O = mod("O", {"po"});
  dir.write("X.LIB", omfb::moxlib({O, N, K2, M}));
  auto r = moxlar(dir, {"LIB", "+x.lib,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, dupname("K") + dupsym("pz", "N"));
  EXPECT_EQ(dir.readtext("LIST.TXT"),
            checking(libname()) + checking(dosname(dir, "X.LIB")) + adding("X.LIB"));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, K, M, O, Z}));
}

// Which clash is reported: the first library module in name order that
// shares a symbol, and the smallest symbol the two share.
struct ClashCase {
  std::vector<Bytes> library;
  std::vector<std::string> added;  // public symbols of the added module S
  std::string expected;            // the message, or empty when S is added
};
// What a case is called in the test's name and its failure report.
void PrintTo(const ClashCase& c, std::ostream* os) {
  *os << "S with " << ::testing::PrintToString(c.added);
}

class AddClash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(AddClash, ReportsTheClashThatComesFirst) {
  const ClashCase& c = GetParam();
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib(c.library));
  Bytes S = mod("S", c.added);
  dir.write("S.OBJ", S);
  auto r = moxlar(dir, {"LIB", "+s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, c.expected);
  std::vector<Bytes> want = c.library;
  std::sort(want.begin(), want.end(), [](const Bytes& a, const Bytes& b) {
    return std::string(a.begin() + 4, a.begin() + 4 + a[3]) <
           std::string(b.begin() + 4, b.begin() + 4 + b[3]);
  });
  if (c.expected.empty()) {
    auto at = std::find_if(want.begin(), want.end(), [](const Bytes& m) {
      return std::string(m.begin() + 4, m.begin() + 4 + m[3]) > "S";
    });
    want.insert(at, S);
  }
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib(want));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddClash,
    ::testing::Values(
        // B comes before D, so its symbol is named, not the smaller p_sym
        ClashCase{{mod("D", {"p_sym", "q_sym"}), mod("B", {"r_sym"})},
                  {"p_sym", "q_sym", "r_sym"},
                  dupsym("r_sym", "S")},
        // of two shared symbols the smaller is named
        ClashCase{
            {mod("D", {"q_sym", "p_sym"})}, {"z_sym", "q_sym", "p_sym"}, dupsym("p_sym", "S")},
        // a clash with a module that sorts far after the added one
        ClashCase{{mod("A", {"x"}), mod("ZZZ", {"deep", "w"})}, {"deep"}, dupsym("deep", "S")},
        // symbols keep their case: Foo and FOO do not clash
        ClashCase{{mod("A", {"Foo"}), mod("Z", {"foo2"})}, {"FOO", "foo"}, ""}));

TEST_F(Add, ModulesOfOneFileAreNotComparedWithEachOther) {
  const Bytes A = mod("A", {"a1"});
  dir.write("LIB.LIB", omfb::moxlib({A}));
  const Bytes P = mod("P", {"same"}), Q = mod("Q", {"same"});
  dir.write("PQ.LIB", omfb::moxlib({Q, P}));
  auto r = moxlar(dir, {"LIB", "+pq.lib"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, P, Q}));
}

TEST_F(Add, LaterFilesAreCheckedAgainstModulesMergedFromEarlierOnes) {
  const Bytes A = mod("A", {"a1"});
  dir.write("LIB.LIB", omfb::moxlib({A}));
  dir.write("P.OBJ", mod("P", {"shared"}));
  dir.write("Q.OBJ", mod("Q", {"shared"}));
  dir.write("R.OBJ", mod("P", {"r1"}));  // file R holds a second module P
  auto r = moxlar(dir, {"LIB", "+r", "+q", "+p"});
  // Files are taken in name order: P, Q, R.
  EXPECT_EQ(r.err, dupsym("shared", "Q") + dupname("P"));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, mod("P", {"shared"})}));
}

TEST_F(Add, AppendingTheLibraryToItselfRejectsEveryModule) {
  const Bytes A = mod("A", {"a1"}), B = mod("B", {"b1"}), C = mod("C", {"c1"});
  Bytes lib = omfb::moxlib({C, A, B});
  dir.write("LIB.LIB", lib);
  auto r = moxlar(dir, {"LIB", "+lib.lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, dupname("A") + dupname("B") + dupname("C"));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, B, C}));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
}

TEST_F(Add, MissingFileIsRejectedAndTheOthersStillAdded) {
  const Bytes A = mod("A"), M = mod("M", {"m1"});
  dir.write("LIB.LIB", omfb::moxlib({A}));
  dir.write("M.OBJ", M);
  auto r = moxlar(dir, {"LIB", "+nope", "+m"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't find " + dosname(dir, "NOPE.OBJ") + ".  Add rejected\n");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, M}));
}

TEST_F(Add, ObjectFileContributesOnlyItsFirstModule) {
  const Bytes A = mod("A"), M = mod("M", {"m1"}), N = mod("N", {"n1"});
  dir.write("LIB.LIB", omfb::moxlib({A}));
  dir.write("MN.OBJ", M + N);
  auto r = moxlar(dir, {"LIB", "+mn.obj"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, M}));
}

TEST_F(Add, FileThatFailsItsCheckContributesNothing) {
  const Bytes A = mod("A"), P = mod("P", {"p1"});
  dir.write("LIB.LIB", omfb::moxlib({A}));
  // An object module named as a library: read in library mode it never
  // reaches an end record.
  dir.write("OBJ.LIB", mod("Q", {"q1"}));
  // A library whose second module has a damaged record: its first module,
  // sound as it is, is not added either.
  Bytes damaged = omfb::theadr("H") + omfb::record_cs(0xA0, {1, 0, 0, 9}, 0x00) + omfb::modend();
  dir.write("BAD.LIB", omfb::moxlib({mod("G", {"g1"}), damaged}));
  dir.write("P.OBJ", P);
  auto r = moxlar(dir, {"LIB", "+bad.lib", "+obj.lib", "+p,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "moxlar: invalid library format in module H at object record type A0H\n"
            "moxlar: invalid library format in module Q at object record type FFFFH\n");
  EXPECT_EQ(dir.readtext("LIST.TXT"), checking(libname()) + checking(dosname(dir, "BAD.LIB")) +
                                          "moxlar: bad checksum in module record type: A0H\n" +
                                          checking(dosname(dir, "OBJ.LIB")) +
                                          checking(dosname(dir, "P.OBJ")) + adding("P.OBJ"));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, P}));
}

// A library end record inside an object module leaves the module without
// its MODEND: the file fails its check when it is added as when it is
// examined, whatever file was checked before it, rather than go into the
// library, where it would end every later reading of it at that record.
TEST_F(Add, EndRecordInsideAnObjectModuleFailsItsCheck) {
  const Bytes A = mod("A"), P = mod("P", {"p1"});
  const Bytes W = omfb::theadr("W") + Bytes{0xA6, 0x01, 0x00, 0x00} + omfb::modend();
  dir.write("LIB.LIB", omfb::moxlib({A}));
  dir.write("W.OBJ", W);
  dir.write("P.OBJ", P);
  auto examined = moxlar(dir, {"#w"});
  EXPECT_EQ(examined.err, "moxlar: invalid object record type A6H\n");
  auto r = moxlar(dir, {"LIB", "+w", "+p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, examined.err);
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, P}));
  auto listed = moxlar(dir, {"LIB(h)"});
  EXPECT_EQ(listed.err, "");
}

TEST_F(Add, ReplaceSwapsTheModuleUnlessAnotherModuleHasItsSymbol) {
  const Bytes oldfoo = mod("FOO", {"foo"}), Z = mod("Z", {"z1"});
  const Bytes newfoo = mod("FOO", {"foo", "foo_v2"}, 99);
  struct Row {
    Bytes replacement;
    std::string err;
    std::vector<Bytes> result;
  };
  for (const Row& row : {Row{newfoo, "", {newfoo, Z}},
                         // Rejected, the replacement leaves the library as it was.
                         Row{mod("FOO", {"z1"}), dupsym("z1", "FOO") + NOTUPDATED, {Z, oldfoo}}}) {
    testrun::TempDir dir;
    dir.write("LIB.LIB", omfb::moxlib({Z, oldfoo}));
    dir.write("FOO.OBJ", row.replacement);
    auto r = moxlar(dir, {"LIB", "-+foo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib(row.result));
  }
}

// File names are 8.3 names: an operand longer than that completes to its
// 8.3 form, which finds a host file of a longer name (as NASM writes them)
// whose own 8.3 form it is, when exactly one is. A name that matches as it
// stands, in any case, comes first.
TEST(AddLongNames, EightThreeFormsFindLongHostNames) {
  const Bytes A = mod("A", {"a1"}), N = mod("N", {"n1"}), OTHER = mod("O", {"o1"});
  struct Row {
    std::vector<std::string> present;  // files holding N; "*" first: OTHER
    std::string operand;
    bool added;
  };
  const Row rows[] = {
      {{"verylongname.obj"}, "+verylongname", true},
      {{"VeryLongName.Obj"}, "+verylongname.obj", true},
      {{"longdirectoryname/x.obj"}, "+longdire\\x", true},
      {{"longdirectoryname/x.obj"}, "+LongDirectoryName\\x", true},
      {{"verylong.obj", "*verylongname.obj"}, "+verylongname", true},
      // Two host names of one 8.3 form: neither is taken.
      {{"verylongname.obj", "verylongnamex.obj"}, "+verylongname", false},
      {{"verylongname.lib"}, "+verylongname", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operand + " with " + row.present[0]);
    testrun::TempDir dir;
    const Bytes lib = omfb::moxlib({A});
    dir.write("LIB.LIB", lib);
    for (const std::string& f : row.present) {
      bool other = f[0] == '*';
      std::string name = other ? f.substr(1) : f;
      if (size_t slash = name.find('/'); slash != std::string::npos)
        std::filesystem::create_directory(dir.file(name.substr(0, slash)));
      dir.write(name, other ? OTHER : N);
    }
    auto r = testrun::run(dir, testrun::onc(dir, {"LIB", row.operand}));
    EXPECT_EQ(r.status, 0);
    if (row.added) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, N}));
    } else {
      EXPECT_EQ(r.err, "Can't find C:\\VERYLONG.OBJ.  Add rejected\n");
      EXPECT_EQ(dir.read("LIB.LIB"), lib);
    }
  }
}

// A replace whose file brings no module writes no library: written, it would
// hold neither the old module nor a new one. Every spelling of the replace
// prefix, with the file missing, unsound or rejected whole.
TEST(AddReplace, FailedReplaceChangesNothing) {
  const Bytes A = mod("A", {"a1"}), FOO = mod("FOO", {"foo"}), Z = mod("Z", {"z1"});
  const Bytes lib = omfb::moxlib({Z, FOO, A});
  const Bytes backup = omfb::moxlib({A});
  struct Failure {
    std::string what;
    Bytes file;  // FOO.OBJ, if any
    std::string err;
  };
  const Failure failures[] = {
      {"missing", {}, "Can't find C:\\FOO.OBJ.  Add rejected\n"},
      {"empty", Bytes{}, "moxlar: invalid object record type FFFFH\n"},
      {"bad checksum",
       omfb::theadr("FOO") + omfb::record_cs(0xA0, {1, 0, 0, 9}, 0x01) + omfb::modend(),
       "moxlar: invalid object record type A0H\n"},
      {"duplicate module", mod("Z", {"new_z"}), dupname("Z")},
      {"duplicate symbol", mod("FOO", {"z1", "foo2"}), dupsym("z1", "FOO")},
  };
  for (const char* prefix : {"-+", "+-", "-+*", "+-*", "+*-", "--+", "-++", "+--", "++-"}) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(prefix) + "foo, " + f.what);
      testrun::TempDir dir;
      dir.write("LIB.LIB", lib);
      dir.write("LIB.BAK", backup);
      if (f.what != "missing") dir.write("FOO.OBJ", f.file);
      const auto before = dir.list();
      auto r = testrun::run(dir, testrun::onc(dir, {"LIB", "-a", prefix + std::string("foo")}));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, f.err + NOTUPDATED);
      EXPECT_EQ(r.out, testrun::BANNER);
      EXPECT_EQ(dir.list(), before);
      EXPECT_EQ(dir.read("LIB.LIB"), lib);
      EXPECT_EQ(dir.read("LIB.BAK"), backup);
      if (f.what != "missing") {
        EXPECT_EQ(dir.read("FOO.OBJ"), f.file);
      }
    }
  }
}

// A plain add that is rejected loses nothing, so the rest of the run goes
// on; a replace beside it that works is carried out.
TEST(AddReplace, RejectedPlainAddStillUpdates) {
  const Bytes A = mod("A", {"a1"}), FOO = mod("FOO", {"foo"}), NEWFOO = mod("FOO", {"foo", "f2"});
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({FOO, A}));
  dir.write("FOO.OBJ", NEWFOO);
  auto r = testrun::run(dir, testrun::onc(dir, {"LIB", "+nope", "-+foo"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't find C:\\NOPE.OBJ.  Add rejected\n");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, NEWFOO}));
  EXPECT_EQ(dir.read("LIB.BAK"), omfb::moxlib({FOO, A}));
}

// Creating a library by a replace whose file brings nothing creates none.
TEST(AddReplace, FailedReplaceCreatesNoLibrary) {
  testrun::TempDir dir;
  dir.write("X.OBJ", mod("X", {"x1"}));
  auto r = testrun::run(dir, testrun::onc(dir, {"NEW", "+x", "-+nope"}, "y"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't find C:\\NOPE.OBJ.  Add rejected\n" + NOTUPDATED);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"X.OBJ"}));
}

// Big catalogues: the checks must not cost catalogue size times catalogue
// size. Two libraries of 5000 modules each whose names interleave, with a
// few clashes placed at the ends of the order.
TEST_F(Add, AppendingLargeLibrariesKeepsOrderAndFindsTheClashes) {
  std::vector<Bytes> mine, theirs, merged;
  for (int i = 0; i < 10000; ++i) {
    char name[16], sym[16];
    std::snprintf(name, sizeof name, "M%05d", i);
    std::snprintf(sym, sizeof sym, "s%05d", i);
    Bytes m = mod(name, {sym, std::string(sym) + "b"});
    (i % 2 ? theirs : mine).push_back(m);
  }
  // Clashes: by name with the first module, by symbol with the last one.
  theirs.push_back(mod("M00000", {"fresh1"}));
  theirs.push_back(mod("N00000", {"s09998b"}));
  merged.resize(0);
  for (int i = 0; i < 10000; ++i) merged.push_back(i % 2 ? theirs[i / 2] : mine[i / 2]);
  dir.write("LIB.LIB", omfb::moxlib(mine));
  dir.write("X.LIB", omfb::moxlib(theirs));
  auto r = moxlar(dir, {"LIB", "+x.lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, dupname("M00000") + dupsym("s09998b", "N00000"));
  EXPECT_TRUE(dir.read("LIB.LIB") == omfb::moxlib(merged));
}

// Every file the add step checked is read again to copy its modules; with
// few files allowed open at once, most are opened a second time for that,
// and the library is the same.
TEST(AddMany, NewLibraryFromMoreObjectsThanMayStayOpen) {
  POSIX_ONLY("a limit on open files (setrlimit)");
  testrun::TempDir dir;
  std::vector<Bytes> mods;
  std::vector<std::string> args{"NEW"};
  for (int i = 299; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "O%03d", i);
    mods.push_back(mod(name, {std::string("s") + name}));
    dir.write(std::string(name) + ".OBJ", mods.back());
    args.push_back(std::string("+") + name);
  }
  std::reverse(mods.begin(), mods.end());
  for (long limit : {-1L, 300L}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(dir.file("NEW.LIB"));
    testrun::Options o;
    o.args = args;
    o.input = "y";
    o.nofile_limit = limit;
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.read("NEW.LIB") == omfb::moxlib(mods));
  }
}

// The creation prompt, answered by piped input.
struct CreateCase {
  std::string input;
  bool created;
};
void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << "answer " << ::testing::PrintToString(c.input);
}

class AddCreatePiped : public ::testing::TestWithParam<CreateCase> {};

TEST_P(AddCreatePiped, AnswerDecides) {
  const CreateCase& c = GetParam();
  testrun::TempDir dir;
  const Bytes X = mod("X", {"x1"}), Y = mod("Y", {"y1"});
  dir.write("X.OBJ", X);
  dir.write("Y.OBJ", Y);
  auto r = moxlar(dir, {"NEW", "+y", "-q", "+x"}, c.input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string out = afterbanner(r.out);
  EXPECT_EQ(out.rfind("Library file does not exist.  Create? ", 0), 0u) << out;
  if (c.created) {
    EXPECT_EQ(dir.read("NEW.LIB"), omfb::moxlib({X, Y}));
    std::string tail = "\n" + creating(dosname(dir, "NEW.LIB"));
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail);
  } else {
    EXPECT_EQ(out.find("Creating"), std::string::npos);
  }
  EXPECT_EQ(dir.list(), c.created ? (std::vector<std::string>{"NEW.LIB", "X.OBJ", "Y.OBJ"})
                                  : (std::vector<std::string>{"X.OBJ", "Y.OBJ"}));
}

INSTANTIATE_TEST_SUITE_P(Table, AddCreatePiped,
                         ::testing::Values(CreateCase{"y", true}, CreateCase{"Y\n", true},
                                           CreateCase{"n", false}, CreateCase{"\n", false},
                                           CreateCase{"x", false},
                                           CreateCase{"", false}));  // end of input

TEST(AddCreate, YesWithNoFileThatPassesMakesAnEmptyLibrary) {
  testrun::TempDir dir;
  dir.write("BAD.OBJ", Bytes{});
  auto r = moxlar(dir, {"NEW", "+nope", "+bad"}, "Y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "moxlar: invalid object record type FFFFH\n"
            "Can't find " +
                dosname(dir, "NOPE.OBJ") + ".  Add rejected\n");
  EXPECT_EQ(dir.read("NEW.LIB"), emptylib());
}

struct PtyCase {
  std::string key;
  bool created;
};
void PrintTo(const PtyCase& c, std::ostream* os) {
  *os << "key " << ::testing::PrintToString(c.key);
}

class AddCreateConsole : public ::testing::TestWithParam<PtyCase> {};

TEST_P(AddCreateConsole, KeyIsEchoedAndDecides) {
  const PtyCase& c = GetParam();
  testrun::TempDir dir;
  const Bytes X = mod("X", {"x1"});
  dir.write("X.OBJ", X);
  testrun::Options o;
  o.args = {"NEW", "+x"};
  testrun::PtyRun pty(dir, o);
  size_t at = pty.expect("Library file does not exist.  Create? ");
  pty.send(c.key);
  // The terminal may turn line feeds into CR LF; the line's text is enough.
  if (c.created) pty.expect("Creating " + dosname(dir, "NEW.LIB") + ", One Moment Please", at);
  EXPECT_EQ(pty.wait(), 0);
  std::string after = pty.output().substr(at);
  EXPECT_EQ(after.rfind(c.key, 0), 0u) << after;  // the echo comes first
  if (c.created) {
    EXPECT_EQ(dir.read("NEW.LIB"), omfb::moxlib({X}));
  } else {
    EXPECT_FALSE(dir.exists("NEW.LIB"));
    EXPECT_EQ(after.find("Creating"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AddCreateConsole,
                         ::testing::Values(PtyCase{"y", true}, PtyCase{"Y", true},
                                           PtyCase{"n", false}, PtyCase{"q", false}));

}  // namespace
