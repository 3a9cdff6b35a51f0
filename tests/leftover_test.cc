// What a run that fails to write a library leaves behind: a claim of a new
// library that fails leaves nothing at the name (no empty file that every
// later run would take for a broken library), a dangling symbolic link at
// the name is a failure to create it, an older backup survives a new one
// that cannot be made, and a library changed by another run while the new
// one is flushed is not replaced.
#include <fcntl.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>

#include "safety_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace maintfx;
using namespace safefx;

namespace {

using Names = std::vector<std::string>;

const Bytes X = omfb::mod("X", {"x1"});
const Bytes D = omfb::mod("D", {"d1"});

std::string join(const Names& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// With so few descriptors that the claim of the output succeeds and its
// open fails, or any other step: whatever the run does, the name it writes
// holds a whole library or nothing.
TEST(Leftover, FailedClaimForWantOfDescriptorsLeavesNothing) {
  POSIX_ONLY("a limit on open files (setrlimit)");
  struct Row {
    Names args;
    std::string output;  // the library the run makes
  };
  const std::vector<Row> rows = {
      {{"LIB", "-A,", "nul,", "NEW"}, "NEW.LIB"},
      {{"!MS", "CONV"}, "CONV.LIB"},
      {{"NEWL", "+X"}, "NEWL.LIB"},
  };
  const Bytes lib = omfb::moxlib({A, B});
  const Bytes ms = omfb::mslib({A, B}, 16, Bytes(32, 0));
  for (const Row& row : rows) {
    bool written = false, refused = false;
    for (long limit = 3; limit <= 16; ++limit) {
      SCOPED_TRACE(join(row.args) + " with " + std::to_string(limit) + " descriptors");
      testrun::TempDir dir;
      dir.write("LIB.LIB", lib);
      dir.write("MS.LIB", ms);
      dir.write("X.OBJ", X);
      testrun::Options o = testrun::onc(dir, row.args, "y");
      o.nofile_limit = limit;
      // A sanitized build's leak check at the end needs descriptors too.
      const char* asan = std::getenv("ASAN_OPTIONS");
      o.env["ASAN_OPTIONS"] =
          std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
      auto r = testrun::run(dir, o);
      // Too few for the program to start at all (the test's own runner may
      // hand some on).
      if (r.status == 127 && r.out.empty()) continue;
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(dir.read("LIB.LIB"), lib);
      EXPECT_EQ(dir.read("MS.LIB"), ms);
      if (!dir.exists(row.output)) {
        refused = true;
        EXPECT_NE(r.err, "");
        continue;
      }
      written = true;
      EXPECT_EQ(r.err, "");
      EXPECT_GT(dir.read(row.output).size(), 8u);
      auto check = testrun::run(dir, testrun::onc(dir, {row.output}));
      EXPECT_EQ(check.err, "");
    }
    EXPECT_TRUE(written && refused) << join(row.args);
  }
}

// A run that found its new library missing and finds an empty file there
// when it claims it: left by another run's failed claim, which no run
// holds, it goes with this run's refusal; one that another run holds is
// that run's.
TEST(Leftover, EmptyFileOfAFailedClaimGoesUnlessARunHoldsIt) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "left");
    testrun::TempDir dir;
    dir.write("X.OBJ", X);
    testrun::Options o = testrun::onc(dir, {"NEWL", "+X"});
    o.separate_err = true;
    testrun::PtyRun run(dir, o);
    // At the creation prompt: the name has been found missing.
    run.expect("Create? ");
    int fd = ::open(dir.file("NEWL.LIB").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // Left by a run that has ended, the file is open nowhere (Windows
    // would refuse to delete it while it is); held, it stays open here.
    if (held) {
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    } else {
      ::close(fd);
      fd = -1;
    }
    run.send("y");
    run.expect(creating("C:\\NEWL.LIB").substr(0, 30));
    const int status = run.wait();
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(status, 0);
    const std::string& err = run.err();
    EXPECT_EQ(err, held ? "moxlar: library is being updated by another run: C:\\NEWL.LIB\n"
                        : "moxlar: library changed during the run: C:\\NEWL.LIB\n");
    EXPECT_EQ(dir.list(), (held ? Names{"NEWL.LIB", "X.OBJ"} : Names{"X.OBJ"}));
  }
}

// A symbolic link at the new library's name that leads nowhere: the
// library cannot be made through it, which is said as such, and neither
// the link nor its missing target changes.
TEST(Leftover, DanglingLinkAtTheNewNameIsAFailureToCreate) {
  POSIX_ONLY("symbolic links");
  struct Row {
    Names args;
    std::string out, err;
  };
  const std::vector<Row> rows = {
      {{"LIB", "-A,", "nul,", "NEW"},
       creating("C:\\NEW.LIB"),
       "moxlar: can't create new library file\n"},
      {{"NEW", "+X"},
       "Library file does not exist.  Create? y\n" + creating("C:\\NEW.LIB"),
       "moxlar: can't create new library file\n"},
      {{"!LIB", "NEW"}, "", "moxlar: can't create MOXLAR library file\n"},
  };
  const Bytes lib = omfb::moxlib({A, B});
  for (const Row& row : rows) {
    SCOPED_TRACE(join(row.args));
    testrun::TempDir dir;
    dir.write("LIB.LIB", lib);
    dir.write("X.OBJ", X);
    ASSERT_EQ(::symlink("GONE.LIB", dir.file("NEW.LIB").c_str()), 0);
    auto r = testrun::run(dir, testrun::onc(dir, row.args, "y"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(afterbanner(r.out), row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(dir.list(), (Names{"LIB.LIB", "NEW.LIB", "X.OBJ"}));
    char target[64] = {};
    EXPECT_EQ(::readlink(dir.file("NEW.LIB").c_str(), target, sizeof target - 1), 8);
    EXPECT_STREQ(target, "GONE.LIB");
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
  }
}

// ---- the backup and the switch ----------------------------------------------

class Backup : public TracedUpdate {};

// Where hard links are refused, the backup is a copy: one that runs out of
// room cancels the update and leaves the older backup as it was; one that
// is made replaces it.
TEST_F(Backup, OlderBackupKeptWhenTheNewOneCannotBeMade) {
  const Bytes older = omfb::moxlib({D});
  const std::vector<std::string> nolinks = {"-e", "trace=link,linkat", "-e",
                                            "inject=link,linkat:error=EPERM"};
  for (bool room : {false, true}) {
    SCOPED_TRACE(room ? "room for the copy" : "no room for the copy");
    fresh();
    dir.write("LIB.BAK", older);
    testrun::Options o = traced(nolinks, {"LIB", "-b"});
    // The new library is shorter than the old one, whose copy stops short.
    if (!room) o.fsize_limit = long(lib.size()) - 1;
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, room ? "" : "moxlar: " + PASTLIMIT + "\nmoxlar: update cancelled\n");
    EXPECT_EQ(dir.read("LIB.LIB"), room ? omfb::moxlib({A, C}) : lib);
    EXPECT_EQ(dir.read("LIB.BAK"), room ? lib : older);
    EXPECT_EQ(dir.list(), (Names{"LIB.BAK", "LIB.LIB"}));
  }
}

// Another run replaces the library while the new one is being flushed to
// the disk: the check that the library is still the one read comes after
// the flush, right before the switch, so the other run's library stays
// and so does the older backup.
TEST_F(Backup, LibraryChangedDuringTheFlushIsNotReplaced) {
  const Bytes older = omfb::moxlib({D});
  const Bytes theirs = omfb::moxlib({C});
  const size_t flushed = omfb::moxlib({A, C}).size();
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with an older backup" : "without a backup");
    fresh();
    if (backup) dir.write("LIB.BAK", older);
    // Stopped by a signal once the new library's data is flushed.
    StoppedRun run(dir, {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGSTOP:when=1"},
                   {"LIB", "-b"});
    ASSERT_TRUE(run.stopped());
    EXPECT_EQ(dir.read("LIB.$$$").size(), flushed);
    dir.write("OTHER.TMP", theirs);
    ASSERT_EQ(replacename(dir.file("OTHER.TMP"), dir.file("LIB.LIB")), 0);
    ASSERT_TRUE(run.resume());
    auto r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "moxlar: library changed during the run: " + dosname(dir, "LIB.LIB") +
                         "\nmoxlar: update cancelled\n");
    EXPECT_EQ(dir.read("LIB.LIB"), theirs);
    if (backup) {
      EXPECT_EQ(dir.read("LIB.BAK"), older);
    }
    EXPECT_EQ(dir.list(), (backup ? Names{"LIB.BAK", "LIB.LIB"} : Names{"LIB.LIB"}));
  }
}

}  // namespace
