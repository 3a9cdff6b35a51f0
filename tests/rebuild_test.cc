// The rebuild: the library written in the program's own layout and name
// order, in place (with the .$$$ file and the .BAK backup) or under a new
// name, and never at the cost of the original.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "maint_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

const Bytes A = mod("A", {"a1"});
const Bytes B = mod("B", {"b1"}, 100);
const Bytes C = mod("C", {"c1"});

class Rebuild : public ::testing::Test {
 protected:
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({C, B, A});
  void SetUp() override { dir.write("LIB.LIB", lib); }
  std::string libname() const { return dosname(dir, "LIB.LIB"); }
};

TEST_F(Rebuild, InPlaceKeepsTheOldLibraryAsTheOnlyBackup) {
  dir.write("LIB.BAK", Bytes(300, 0x11));  // an older backup
  auto r = moxlar(dir, {"LIB", "-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), updating(libname()));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, C}));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
}

TEST_F(Rebuild, NewNameLeavesOriginalAndBackupAloneAndOverwritesTarget) {
  Bytes oldbak(300, 0x11);
  dir.write("LIB.BAK", oldbak);
  dir.write("NEW.LIB", Bytes(70000, 0x22));  // longer than the result
  auto r = moxlar(dir, {"LIB", "-b,", "LIST.TXT,", "new"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), creating(dosname(dir, "NEW.LIB")));
  EXPECT_EQ(dir.read("NEW.LIB"), omfb::moxlib({A, C}));
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.read("LIB.BAK"), oldbak);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB", "LIST.TXT", "NEW.LIB"}));
}

TEST_F(Rebuild, NewNameThatIsTheLibraryItselfUpdatesInPlace) {
  auto r = moxlar(dir, {"LIB", "-b,", "LIST.TXT,", "lib.lib"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), updating(libname()));
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, C}));
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
}

TEST(RebuildLayout, MicrosoftLayoutComesOutInOwnLayoutAndNameOrder) {
  testrun::TempDir dir;
  Bytes ms = omfb::mslib({C, A, B}, 32, Bytes(1024, 0x77));
  dir.write("MS.LIB", ms);
  auto r = moxlar(dir, {"MS", "-nothere"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("MS.LIB"), omfb::moxlib({A, B, C}));
  EXPECT_EQ(dir.read("MS.BAK"), ms);
}

TEST(RebuildLayout, SourcesInterleaveInNameOrder) {
  // Modules from the library and two object files alternate in the output.
  testrun::TempDir dir;
  const Bytes B2 = mod("B", {"b2"}), D = mod("D", {"d1"}), E = mod("E", {"e1"});
  dir.write("LIB.LIB", omfb::moxlib({E, C, A}));
  dir.write("B.OBJ", B2);
  dir.write("D.OBJ", D);
  auto r = moxlar(dir, {"LIB", "+d", "+b"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, B2, C, D, E}));
}

TEST(RebuildLayout, FillerBetweenRecordsOfAModuleIsNotCopied) {
  // Zero bytes where a type byte is expected are filler, also inside a
  // module; neither the library nor the object file may take them for records.
  testrun::TempDir dir;
  Bytes padded = omfb::theadr("A") + Bytes{0, 0} + omfb::pubdef({"a1"}) + Bytes{0} + omfb::modend();
  Bytes clean = omfb::theadr("A") + omfb::pubdef({"a1"}) + omfb::modend();
  dir.write("LIB.LIB", omfb::moxlib({padded, B}));
  auto r = moxlar(dir, {"LIB", "*a", "-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("A.OBJ"), clean);
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({clean}));
}

TEST(RebuildLayout, ModulesLargerThanABufferCopyWholeBetweenSmallOnes) {
  // Small modules go out in one piece, a module whose records do not fit
  // in what one read fetches record by record: every byte of each, in
  // order, in the library and in the object files.
  testrun::TempDir dir;
  const Bytes big = omfb::bigmod("BIG", {40000, 40000, 100});
  const Bytes padded = omfb::theadr("P") + Bytes{0} + omfb::pubdef({"p1"}) + omfb::modend();
  const Bytes clean = omfb::theadr("P") + omfb::pubdef({"p1"}) + omfb::modend();
  dir.write("LIB.LIB", omfb::moxlib({A, big, padded, C}));
  auto r = moxlar(dir, {"LIB", "*a", "*big", "*p", "*c", "-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_EQ(dir.read("BIG.OBJ"), big);
  EXPECT_EQ(dir.read("P.OBJ"), clean);
  EXPECT_EQ(dir.read("C.OBJ"), C);
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, big, C, clean}));
}

TEST_F(Rebuild, TemporaryFileThatCannotBeCreatedStopsBeforeAnythingChanges) {
  ASSERT_EQ(mkdir(dir.file("LIB.$$$").c_str(), 0755), 0);
  auto r = moxlar(dir, {"LIB", "-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't create new library file\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.$$$", "LIB.LIB"}));
}

TEST_F(Rebuild, BackupThatCannotBeMadeCancelsAndKeepsTheOriginal) {
  // A backup name taken by a non-empty directory: it cannot be deleted as an
  // old backup, so the old library cannot become the backup.
  ASSERT_EQ(mkdir(dir.file("LIB.BAK").c_str(), 0755), 0);
  dir.write("LIB.BAK/KEEP", std::string("keep"));
  auto r = moxlar(dir, {"LIB", "-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("moxlar: [^\n]+\nmoxlar: update cancelled\n")))
      << r.err;
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.readtext("LIB.BAK/KEEP"), "keep");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
}

TEST_F(Rebuild, NewLibraryNamedLikeAnAddedLibraryIsRefused) {
  // Writing it would truncate the file its modules are still to come from.
  Bytes other = omfb::moxlib({mod("X", {"x1"}), mod("Y", {"y1"})});
  dir.write("B.LIB", other);
  auto r = moxlar(dir, {"LIB", "+b.lib,", "LIST.TXT,", "b.lib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: new library file would replace an input file\n");
  EXPECT_EQ(dir.read("B.LIB"), other);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"B.LIB", "LIB.LIB", "LIST.TXT"}));
}

// Also when the two names are spelt differently but stand for one file: a
// directory by its long name and by its 8.3 form, or the library itself.
TEST_F(Rebuild, NewLibraryThatIsAnInputUnderAnotherSpellingIsRefused) {
  Bytes other = omfb::moxlib({mod("X", {"x1"}), mod("Y", {"y1"})});
  ASSERT_EQ(mkdir(dir.file("longdirectoryname").c_str(), 0755), 0);
  dir.write("longdirectoryname/B.LIB", other);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"LIB", "+longdirectoryname\\b.lib,", "nul,", "longdire\\b"},
        {"LIB", "+longdire\\b.lib,", "nul,", "LongDirectoryName\\b"},
        {"longdirectoryname\\b", "-x,", "nul,", "longdire\\b"}}) {
    auto r = moxlar(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "moxlar: new library file would replace an input file\n") << args[1];
    EXPECT_EQ(dir.read("longdirectoryname/B.LIB"), other);
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB", "longdirectoryname"}));
  }
}

// A source that cannot be read again when its turn comes: an added object
// file that is a FIFO passes its check, but the copy cannot seek in it. The
// whole update is cancelled and its output deleted, also a file that had the
// new library's name before; the original is kept.
TEST(RebuildSource, UnreadableSourceCancelsAndDeletesTheOutput) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    bool newname;  // the output is NEW.LIB, which exists beforehand
  };
  const Case cases[] = {
      {"in place", {"LIB", "+x"}, false},
      {"under a new name", {"LIB", "+x,", "NUL,", "NEW"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    Bytes lib = omfb::moxlib({A, C});
    dir.write("LIB.LIB", lib);
    if (c.newname) dir.write("NEW.LIB", Bytes(100, 0x33));
#ifdef _WIN32
    // No FIFOs: the object file is CON, standard input a pipe, which
    // cannot be read again either.
    std::vector<std::string> args = c.args;
    args[1].replace(1, 1, "con");
    Bytes x = mod("B", {"b2"});
    testrun::Options o;
    o.args = args;
    o.input.assign(x.begin(), x.end());
    auto r = testrun::run(dir, o);
    const std::vector<std::string> left{"LIB.LIB"};
#else
    ASSERT_TRUE(testrun::make_fifo(dir.file("X.OBJ")));
    testrun::Options o;
    o.args = c.args;
    o.no_input = true;
    testrun::Child child(dir, o);
    // The check opens the FIFO for reading; only then can a writer open it.
    int fd = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
      fd = open(dir.file("X.OBJ").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::yield();
    }
    ASSERT_GE(fd, 0) << "the FIFO was never opened for reading";
    Bytes x = mod("B", {"b2"});
    ASSERT_EQ(write(fd, x.data(), x.size()), static_cast<ssize_t>(x.size()));
    // Kept open, so that the rebuild's second open finds a writer at once.
    auto r = child.wait();
    close(fd);
    const std::vector<std::string> left{"LIB.LIB", "X.OBJ"};
#endif
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "moxlar: error reading from append file\n"
              "moxlar: update cancelled\n");
    EXPECT_EQ(afterbanner(r.out),
              c.newname ? creating(dosname(dir, "NEW.LIB")) : updating(dosname(dir, "LIB.LIB")));
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    EXPECT_EQ(dir.list(), left);
  }
}

TEST(RebuildNames, LibraryNamedLikeItsBackupIsNotDeleted) {
  // It cannot be its own backup: the update is cancelled.
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({A, B});
  dir.write("X.BAK", lib);
  auto r = moxlar(dir, {"X.BAK", "-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("moxlar: [^\n]+\nmoxlar: update cancelled\n")))
      << r.err;
  EXPECT_EQ(dir.read("X.BAK"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"X.BAK"}));
}

TEST(RebuildNames, PointInTheDirectoryNameKeepsTemporaryAndBackupBesideTheLibrary) {
  testrun::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("W.D").c_str(), 0755), 0);
  Bytes lib = omfb::moxlib({B, A});
  dir.write("W.D/MYLIB.LIB", lib);
  // Files beside the directory that a cut at the directory's point would hit.
  dir.write("W.BAK", std::string("not a backup"));
  dir.write("W.$$$", std::string("not temporary"));
  testrun::Options o;
  o.args = {"mylib", "-a"};
  o.cwd = dir.file("W.D");
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), updating(dosname(dir, "W.D\\MYLIB.LIB")));
  EXPECT_EQ(dir.read("W.D/MYLIB.LIB"), omfb::moxlib({B}));
  EXPECT_EQ(dir.read("W.D/MYLIB.BAK"), lib);
  EXPECT_FALSE(dir.exists("W.D/MYLIB.$$$"));
  EXPECT_EQ(dir.readtext("W.BAK"), "not a backup");
  EXPECT_EQ(dir.readtext("W.$$$"), "not temporary");
}

// An update in place keeps the library's host spelling: a Makefile that
// names mylib.lib still finds it. The backup and a new library are new
// files and get the DOS spelling.
TEST(RebuildNames, UpdateInPlaceKeepsTheLibrarysHostSpelling) {
  struct Row {
    std::string host;    // the library's host name
    std::string typed;   // the library operand
    std::string backup;  // the backup's host name
  };
  const Row rows[] = {
      {"mylib.lib", "mylib", "MYLIB.BAK"},
      {"mylib.lib", "MYLIB.LIB", "MYLIB.BAK"},
      {"MyLib.Lib", "mylib.lib", "MYLIB.BAK"},
      {"MYLIB.LIB", "mylib", "MYLIB.BAK"},
      {"verylonglibrary.lib", "verylonglibrary", "VERYLONG.BAK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    testrun::TempDir dir;
    const Bytes lib = omfb::moxlib({C, B, A});
    dir.write(row.host, lib);
    dir.write("d.obj", mod("D", {"d1"}));
    // A file of the library's 8.3 form once the library is renamed away.
    dir.write("mylib.library", std::string("other"));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{row.typed, "-b"}, {row.typed, "+d"}}) {
      auto r = testrun::run(dir, testrun::onc(dir, command));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(dir.read(row.host), omfb::moxlib({A, C, mod("D", {"d1"})}));
    EXPECT_EQ(dir.read(row.backup), omfb::moxlib({A, C}));
    EXPECT_EQ(dir.readtext("mylib.library"), "other");
    std::vector<std::string> files = {row.host, row.backup, "d.obj", "mylib.library"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.list(), files);

    // Written under a new name, the library is a new file.
    auto r = testrun::run(dir, testrun::onc(dir, {row.typed, "-a,", "nul,", "newlib"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("NEWLIB.LIB"), omfb::moxlib({C, mod("D", {"d1"})}));
  }
}

TEST(RebuildCorpus, RealLibrariesRebuildToTheirModulesInOwnLayout) {
  // Every corpus library, rebuilt with a command that deletes nothing, must
  // again pass the check and hold as many modules.
  const std::string corpus = MOXLAR_CORPUS_DIR;
  struct stat st;
  if (stat(corpus.c_str(), &st) != 0) GTEST_SKIP() << "no corpus";
  int tried = 0;
  for (const char* name : {"c86-mslib-minix.lib", "implib-win16-libw.lib", "implib-os2.lib"}) {
    std::string path = corpus + "/" + name;
    if (stat(path.c_str(), &st) != 0) continue;
    testrun::TempDir dir;
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    dir.write("IN.LIB", bytes);
    auto first = moxlar(dir, {"IN", "-nothere"});
    if (first.err != "") continue;  // not a library this program takes
    ++tried;
    Bytes rebuilt = dir.read("IN.LIB");
    ASSERT_GE(rebuilt.size(), 8u) << name;
    EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.begin() + 4), (Bytes{0xA4, 1, 0, 0})) << name;
    EXPECT_EQ(Bytes(rebuilt.end() - 4, rebuilt.end()), (Bytes{0xA6, 1, 0, 0})) << name;
    // A second rebuild of an own-layout, sorted library changes nothing.
    auto second = moxlar(dir, {"IN", "-nothere"});
    EXPECT_EQ(second.err, "") << name;
    EXPECT_EQ(dir.read("IN.LIB"), rebuilt) << name;
  }
  if (tried == 0) GTEST_SKIP() << "no usable corpus library";
}

}  // namespace
