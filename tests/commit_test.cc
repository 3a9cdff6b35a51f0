// Never losing a library: two runs on one library, runs killed at every
// step of the update, failed renames and links and a full directory, the
// data flushed to the disk, the library's permission bits and owner,
// symbolic links, case twins and host devices.
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

#include "safety_fixture.h"
#include "support/breaks.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace maintfx;
using namespace safefx;

namespace {

const Bytes D = mod("D", {"d1"});

std::string busy(const std::string& lib) {
  return "moxlar: library is being updated by another run: " + lib + "\n";
}
std::string changed(const std::string& lib) {
  return "moxlar: library changed during the run: " + lib + "\n";
}

// Waits until the file holds exactly size bytes.
[[maybe_unused]] bool reaches(const testrun::TempDir& dir, const std::string& name, size_t size) {
  auto until = Clock::now() + DEADLINE;
  while (Clock::now() < until) {
    struct stat st;
    if (stat(dir.file(name).c_str(), &st) == 0 && size_t(st.st_size) == size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// ---- two runs ---------------------------------------------------------------

// The first run is held writing its temporary file (a FIFO that nobody
// drains) while a second run on the same library starts, then killed there;
// a normal run afterwards updates the library as if nothing had happened.
TEST(TwoRuns, SecondRefusesAnUpdateInPlaceThatIsUnderWayAndAKillLeavesNothingBehind) {
  testrun::TempDir dir;
  std::vector<Bytes> mods = bigmodules();
  Bytes lib = omfb::moxlib(mods);
  dir.write("LIB.LIB", lib);
#ifdef _WIN32
  // No FIFOs: the first run is held at its second write of the temporary
  // file by the test's debugger, and killed there by TerminateProcess; the
  // part it wrote stays behind for the next run to deal with.
  testrun::Options o;
  o.args = {"LIB", "-m05"};
  o.no_input = true;
  o.faults = {{"WriteFile", dir.file("LIB.$$$"), 2, testrun::Fault::Hold}};
  testrun::Child first(dir, o);
  ASSERT_TRUE(first.held());
  auto second = moxlar(dir, {"LIB", "-m06"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, busy(dosname(dir, "LIB.LIB")));
  EXPECT_EQ(afterbanner(second.out), updating(dosname(dir, "LIB.LIB")));
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  ASSERT_TRUE(testrun::killrun(first.pid()));
  first.release();
  EXPECT_EQ(first.wait().status, 128 + SIGKILL);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.$$$", "LIB.LIB"}));
#else
  ASSERT_TRUE(testrun::make_fifo(dir.file("LIB.$$$")));
  int reader = open(dir.file("LIB.$$$").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  Proc first(dir, {"LIB", "-m05"});
  ASSERT_TRUE(testrun::wait_writing(first.pid())) << first.err();
  auto second = moxlar(dir, {"LIB", "-m06"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, busy(dosname(dir, "LIB.LIB")));
  EXPECT_EQ(afterbanner(second.out), updating(dosname(dir, "LIB.LIB")));
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_TRUE(S_ISFIFO(modeof(dir.file("LIB.$$$"))));

  ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
  EXPECT_EQ(first.wait(), killedby(SIGKILL));
  close(reader);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.$$$", "LIB.LIB"}));

  // The FIFO was the test's means of holding the run, not the program's.
  ASSERT_EQ(unlink(dir.file("LIB.$$$").c_str()), 0);
#endif
  auto third = moxlar(dir, {"LIB", "-m06"});
  EXPECT_EQ(third.err, "");
  std::vector<Bytes> kept = mods;
  kept.erase(kept.begin() + 6);
  EXPECT_TRUE(dir.read("LIB.LIB") == omfb::moxlib(kept));
  EXPECT_TRUE(dir.read("LIB.BAK") == lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
}

// The first run writing a new library is held where it opens an added
// object file (a FIFO) again to copy its module.
TEST(TwoRuns, SecondRefusesANewLibraryThatIsBeingWritten) {
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib({A, C});
  dir.write("LIB.LIB", lib);
#ifdef _WIN32
  // No FIFOs: the first run is held by the test's debugger at its first
  // write of the new library; let go, it finishes it as a run alone does.
  dir.write("X.OBJ", B);
  testrun::Options o;
  o.args = {"LIB", "+x,", "NUL,", "NEW"};
  o.no_input = true;
  o.faults = {{"WriteFile", dir.file("NEW.LIB"), 1, testrun::Fault::Hold}};
  testrun::Child first(dir, o);
  ASSERT_TRUE(first.held());
  auto second = moxlar(dir, {"LIB", "-a,", "NUL,", "NEW"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, busy(dosname(dir, "NEW.LIB")));
  EXPECT_EQ(dir.read("NEW.LIB"), Bytes{});
  first.release();
  auto r = first.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  testrun::TempDir alone;
  alone.write("LIB.LIB", lib);
  alone.write("X.OBJ", B);
  ASSERT_EQ(moxlar(alone, {"LIB", "+x,", "NUL,", "NEW"}).err, "");
  EXPECT_EQ(dir.read("NEW.LIB"), alone.read("NEW.LIB"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB", "NEW.LIB", "X.OBJ"}));
#else
  ASSERT_TRUE(testrun::make_fifo(dir.file("X.OBJ")));

  Proc first(dir, {"LIB", "+x,", "NUL,", "NEW"});
  int w = openwriter(dir.file("X.OBJ"), first.pid());
  ASSERT_GE(w, 0) << first.err();
  ASSERT_EQ(write(w, B.data(), B.size()), ssize_t(B.size()));
  close(w);
  // Header and module A are out when the copy turns to the object file.
  const Bytes written = Bytes{0xA4, 1, 0, 0} + A;
  ASSERT_TRUE(reaches(dir, "NEW.LIB", written.size())) << first.err();
  ASSERT_TRUE(testrun::wait_blocked(first.pid(), "wait_for_partner"));

  auto second = moxlar(dir, {"LIB", "-a,", "NUL,", "NEW"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, busy(dosname(dir, "NEW.LIB")));
  EXPECT_EQ(dir.read("NEW.LIB"), written);

  // Released, the first cannot seek in the FIFO and cancels its library.
  w = open(dir.file("X.OBJ").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(w, 0);
  close(w);
  EXPECT_EQ(first.wait(), exited(0));
  EXPECT_EQ(first.err(),
            "moxlar: error reading from append file\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB", "X.OBJ"}));
#endif
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
}

// The first run is held while it checks an object file to add (a FIFO);
// meanwhile another run updates the library. Released, the first refuses
// to write what it read from a library that is no longer there.
TEST(TwoRuns, LibraryUpdatedByAnotherRunMeanwhileIsNotWrittenAgain) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    bool exists;  // the library is there when the first run starts
  };
  const Case cases[] = {
      {"in place", {"LIB", "+x"}, "", true},
      {"under a new name", {"LIB", "+x,", "NUL,", "NEW"}, "", true},
      {"created", {"LIB", "+x"}, "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    Bytes lib = omfb::moxlib({A, B, C});
    if (c.exists) dir.write("LIB.LIB", lib);
    dir.write("C.OBJ", C);
#ifdef _WIN32
    // No FIFOs: the object file is CON, standard input a pipe (after the
    // answer to the prompt) that the test holds while the check reads it.
    testrun::Options o;
    o.args = c.args;
    o.args[1].replace(1, 1, "con");
    testrun::Child first(dir, o);
    ASSERT_TRUE(testrun::heldreading(first, c.input + std::string(D.begin(), D.begin() + 3)));
#else
    ASSERT_TRUE(testrun::make_fifo(dir.file("X.OBJ")));

    testrun::Options o;
    o.args = c.args;
    o.input = c.input;
    testrun::Child first(dir, o);
    ASSERT_TRUE(testrun::wait_blocked(first.pid(), "wait_for_partner"));
#endif
    // The other run: deletes B, or creates the library with C.
    auto other = c.exists ? moxlar(dir, {"LIB", "-b"}) : moxlar(dir, {"LIB", "+c"}, "y");
    ASSERT_EQ(other.err, "");
    const Bytes now = c.exists ? omfb::moxlib({A, C}) : omfb::moxlib({C});
    ASSERT_EQ(dir.read("LIB.LIB"), now);

#ifdef _WIN32
    ASSERT_TRUE(first.feed(std::string(D.begin() + 3, D.end())));
    std::vector<std::string> files = {"C.OBJ", "LIB.LIB"};
#else
    int w = openwriter(dir.file("X.OBJ"), first.pid());
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, D.data(), D.size()), ssize_t(D.size()));
    close(w);
    std::vector<std::string> files = {"C.OBJ", "LIB.LIB", "X.OBJ"};
#endif
    auto r = first.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, changed(dosname(dir, "LIB.LIB")));
    EXPECT_EQ(dir.read("LIB.LIB"), now);
    if (c.exists) files.insert(files.begin() + 1, "LIB.BAK");
    EXPECT_EQ(dir.list(), files);
  }
}

// ---- faults injected into the commit ----------------------------------------

class Injected : public TracedUpdate {};

// Killed at each step of an update in place: the library's name holds the
// old or the new library, whole, and the next run works as usual.
TEST_F(Injected, KillAtAnyStepLeavesAWholeLibraryAndTheNextRunWorks) {
  struct Case {
    const char* what;
    std::vector<std::string> strace;
    bool done;            // the new library is in place
    bool windows = true;  // a step there too (Windows flushes no directory)
  };
  const Case cases[] = {
      {"writing the temporary file",
       {"-P", temp(), "-e", "trace=write", "-e", "inject=write:signal=SIGKILL:when=2"},
       false},
      {"flushing it", {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGKILL:when=1"}, false},
      {"linking the backup",
       {"-e", "trace=link,linkat", "-e", "inject=link,linkat:signal=SIGKILL"},
       false},
      {"renaming",
       {"-e", "trace=rename,renameat,renameat2", "-e",
        "inject=rename,renameat,renameat2:signal=SIGKILL"},
       false},
      {"flushing the directory",
       {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGKILL:when=2"},
       true,
       false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (!c.windows) continue;
#endif
    SCOPED_TRACE(c.what);
    fresh();
    auto killed = testrun::run(dir, traced(c.strace, {"LIB", "-c"}));
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    const Bytes& was = c.done ? updated : lib;
    EXPECT_EQ(dir.read("LIB.LIB"), was);

    auto next = moxlar(dir, {"LIB", "-b"});
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(dir.read("LIB.LIB"), c.done ? omfb::moxlib({A}) : omfb::moxlib({A, C}));
    EXPECT_EQ(dir.read("LIB.BAK"), was);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
  }
}

// A failed step of the commit cancels the update: the library stays as it
// was under its name, the temporary file goes, the system's error and the
// cancellation are reported.
TEST_F(Injected, FailedStepCancelsAndKeepsTheLibrary) {
  struct Case {
    const char* what;
    std::vector<std::string> strace;
    std::string error;
    bool backup;          // the old library has become the backup nevertheless
    bool windows = true;  // a step there too (Windows flushes no directory)
  };
  const Case cases[] = {
      {"rename refused",
       {"-e", "trace=rename,renameat,renameat2", "-e",
        "inject=rename,renameat,renameat2:error=EACCES"},
       "Permission denied",
       true},
      {"link refused",
       {"-e", "trace=link,linkat", "-e", "inject=link,linkat:error=EACCES"},
       "Permission denied",
       false},
      {"directory full for the link",
       {"-e", "trace=link,linkat", "-e", "inject=link,linkat:error=ENOSPC"},
       "No space left on device",
       false},
      {"flush of the new library fails",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=ENOSPC:when=1"},
       "No space left on device",
       true},
      {"flush of the directory fails",
       {"-e", "trace=fsync", "-e", "inject=fsync:error=ENOSPC:when=2"},
       "No space left on device",
       false,
       false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (!c.windows) continue;
#endif
    SCOPED_TRACE(c.what);
    fresh();
    auto r = testrun::run(dir, traced(c.strace, {"LIB", "-c"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "moxlar: " + c.error + "\nmoxlar: update cancelled\n");
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    if (c.backup) {
      EXPECT_EQ(dir.read("LIB.BAK"), lib);
    }
    EXPECT_EQ(dir.list(), c.backup ? (std::vector<std::string>{"LIB.BAK", "LIB.LIB"})
                                   : (std::vector<std::string>{"LIB.LIB"}));
  }
}

TEST_F(Injected, OldBackupThatCannotBeDeletedCancelsAndKeepsBoth) {
  Bytes older = omfb::moxlib({D});
  dir.write("LIB.BAK", older);
  auto r = testrun::run(dir, traced({"-P", dir.file("LIB.BAK"), "-e", "trace=unlink,unlinkat", "-e",
                                     "inject=unlink,unlinkat:error=EACCES"},
                                    {"LIB", "-c"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: Permission denied\nmoxlar: update cancelled\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.read("LIB.BAK"), older);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
}

TEST_F(Injected, FullDirectoryForTheTemporaryFileChangesNothing) {
  auto r = testrun::run(dir, traced({"-P", temp(), "-e", "trace=open,openat", "-e",
                                     "inject=open,openat:error=ENOSPC"},
                                    {"LIB", "-c"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: can't create new library file\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB"}));
}

// Where the file system has no hard links, the backup is a copy.
TEST_F(Injected, BackupIsACopyWhereLinksAreRefused) {
  auto r = testrun::run(
      dir,
      traced({"-e", "trace=link,linkat", "-e", "inject=link,linkat:error=EPERM"}, {"LIB", "-c"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), updated);
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
  struct stat st;
  ASSERT_EQ(stat(dir.file("LIB.BAK").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
}

// An input/output error while the library is replaced is a critical disk
// error; the library is still there, whole.
TEST_F(Injected, DiskErrorDuringTheRenameIsCriticalAndKeepsTheLibrary) {
  testrun::Options o = traced(
      {"-e", "trace=rename,renameat,renameat2", "-e", "inject=rename,renameat,renameat2:error=EIO"},
      {"LIB", "-c"});
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(afterbanner(r.out),
            updating("C:\\LIB.LIB") + "moxlar: disk error on drive C: -- aborting!\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
}

// The new library's data reaches the disk before it replaces the old one,
// and the directory after; nothing else the program writes pays for that.
TEST_F(Injected, OnlyTheUpdateInPlaceIsFlushed) {
  dir.write("MS.LIB", omfb::mslib({A, B}, 16, Bytes(32, 0)));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> calls;  // the traced calls, in order
  };
  const std::string t = temp();
  const Case cases[] = {
      {"extraction", {"LIB", "*c"}, {}},
      {"new library", {"LIB", "-c,", "NUL,", "NEW"}, {}},
      {"created", {"NEWER", "+c"}, {}},
      {"conversion", {"!MS", "CONV"}, {}},
      {"in place",
       {"LIB", "-c"},
       {"link " + dir.file("LIB.LIB"), "fsync " + t, "rename " + t, "fsync " + dir.path()}},
  };
  dir.write("C.OBJ", C);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir logs;
    testrun::Options o =
        traced({"-y", "-e", "trace=fsync,fdatasync,sync,syncfs,link,linkat,rename"}, c.args,
               logs.file("trace"));
    o.no_input = false;
    o.input = "y";
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.err, "");
    // "PID fsync(3</dir/LIB.$$$>) = 0" becomes "fsync /dir/LIB.$$$".
    std::vector<std::string> calls;
    std::istringstream lines(logs.readtext("trace"));
    std::regex call(R"(^\d+ +(\w+)\("?(?:\d+<)?([^>",]*).*)");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, call)) calls.push_back(m[1].str() + " " + m[2].str());
    }
    std::vector<std::string> expected = c.calls;
#ifdef _WIN32
    // Windows flushes no directory: the switch is written through.
    std::erase(expected, "fsync " + dir.path());
#endif
    EXPECT_EQ(calls, expected);
  }
}

// ---- what the library keeps ---------------------------------------------------

TEST(Attributes, UpdatedLibraryKeepsItsPermissionBits) {
  POSIX_ONLY("POSIX mode bits");
  for (mode_t mode : {0600, 0640, 0444, 0664, 0755}) {
    SCOPED_TRACE(mode);
    testrun::TempDir dir;
    Bytes lib = omfb::moxlib({A, B});
    dir.write("LIB.LIB", lib);
    ASSERT_EQ(chmod(dir.file("LIB.LIB").c_str(), mode), 0);
    auto r = moxlar(dir, {"LIB", "-b"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A}));
    EXPECT_EQ(modeof(dir.file("LIB.LIB")) & 07777, mode);
    EXPECT_EQ(modeof(dir.file("LIB.BAK")) & 07777, mode);
  }
}

TEST(Attributes, UpdatedLibraryKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser may give files away";
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({A, B}));
  ASSERT_EQ(chown(dir.file("LIB.LIB").c_str(), 4321, 4322), 0);
  auto r = moxlar(dir, {"LIB", "-b"});
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(stat(dir.file("LIB.LIB").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A}));
}

// A library that is a symbolic link stays one: the file it names is
// updated, its backup beside that file and named after it.
TEST(Symlinks, LibraryThatIsALinkStaysOneAndItsTargetIsUpdated) {
  POSIX_ONLY("symbolic links");
  struct Case {
    const char* what;
    std::string target;  // host name of the linked file in OTHER
    std::string backup;  // and of its backup
    bool relative;
    bool chain;  // through a second link
  };
  const Case cases[] = {
      {"absolute", "REAL.LIB", "REAL.BAK", false, false},
      {"relative, lower case", "real.lib", "REAL.BAK", true, false},
      {"two links", "T.LIB", "T.BAK", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("OTHER").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("WORK").c_str(), 0755), 0);
    Bytes lib = omfb::moxlib({A, B, C});
    dir.write("OTHER/" + c.target, lib);
    std::string to = c.relative ? "../OTHER/" + c.target : dir.file("OTHER/" + c.target);
    if (c.chain) {
      ASSERT_EQ(symlink(to.c_str(), dir.file("WORK/MID.LIB").c_str()), 0);
      to = "MID.LIB";
    }
    ASSERT_EQ(symlink(to.c_str(), dir.file("WORK/LIB.LIB").c_str()), 0);
    testrun::Options o;
    o.args = {"LIB", "-b"};
    o.cwd = dir.file("WORK");
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(S_ISLNK(modeof(dir.file("WORK/LIB.LIB"))));
    char buf[4096];
    ssize_t n = readlink(dir.file("WORK/LIB.LIB").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), to);
    EXPECT_EQ(dir.read("OTHER/" + c.target), omfb::moxlib({A, C}));
    EXPECT_EQ(dir.read("OTHER/" + c.backup), lib);
    std::vector<std::string> work = {"LIB.LIB"};
    if (c.chain) work.push_back("MID.LIB");
    EXPECT_EQ(testrun::listdir(dir.file("WORK")), work);
    std::vector<std::string> both = {c.target, c.backup};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(testrun::listdir(dir.file("OTHER")), both);
  }
}

// The temporary file and the backup are the program's own names: a link
// found there is replaced, never followed, and a file that the temporary
// name shares with another name is never written through it.
TEST(Symlinks, TemporaryAndBackupNamesNeverLeadElsewhere) {
  POSIX_ONLY("symbolic links");
  struct Case {
    const char* what;
    std::string name;  // LIB.$$$ or LIB.BAK
    bool dangling;     // a link to a file that does not exist
    bool hardlink;     // a second name of the outside file instead
  };
  const Case cases[] = {
      {"temporary file linked to a file", "LIB.$$$", false, false},
      {"temporary file linked to nothing", "LIB.$$$", true, false},
      {"temporary file a second name of a file", "LIB.$$$", false, true},
      {"backup linked to a file", "LIB.BAK", false, false},
      {"backup linked to nothing", "LIB.BAK", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir outside, dir;
    Bytes lib = omfb::moxlib({A, B});
    dir.write("LIB.LIB", lib);
    const std::string victim = outside.file("VICTIM");
    if (!c.dangling) outside.write("VICTIM", std::string("precious"));
    if (c.hardlink) {
      ASSERT_EQ(link(victim.c_str(), dir.file(c.name).c_str()), 0);
    } else {
      ASSERT_EQ(symlink(victim.c_str(), dir.file(c.name).c_str()), 0);
    }
    auto r = moxlar(dir, {"LIB", "-b"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(S_ISREG(modeof(dir.file("LIB.LIB"))));
    EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A}));
    EXPECT_TRUE(S_ISREG(modeof(dir.file("LIB.BAK"))));
    EXPECT_EQ(dir.read("LIB.BAK"), lib);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
    if (c.dangling) {
      EXPECT_EQ(outside.list(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(outside.readtext("VICTIM"), "precious");
    }
  }
}

// Two host files whose names differ only in case are two files: the one
// that was read is the one replaced.
TEST(CaseTwins, TheLibraryThatWasReadIsReplacedAndItsTwinKept) {
  POSIX_ONLY("file names that differ in letter case only");
  struct Case {
    std::string read, twin;
  };
  for (const Case& c : {Case{"LIB.LIB", "lib.lib"}, Case{"Lib.lib", "lib.lib"}}) {
    SCOPED_TRACE(c.read);
    testrun::TempDir dir;
    Bytes lib = omfb::moxlib({A, B}), twin = omfb::moxlib({C, D});
    dir.write(c.read, lib);
    dir.write(c.twin, twin);
    auto r = moxlar(dir, {"LIB", "-b"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read(c.read), omfb::moxlib({A}));
    EXPECT_EQ(dir.read(c.twin), twin);
    EXPECT_EQ(dir.read("LIB.BAK"), lib);
    std::vector<std::string> all = {"LIB.BAK", c.read, c.twin};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(dir.list(), all);
  }
}

// ---- host devices -------------------------------------------------------------

// A host device or socket is no file: opened as any input or output it
// fails as a missing file does, at once, and nothing is read from it or
// written to it. FIFOs are files (the tests above hold runs on them).
TEST(HostDevices, AreNoFiles) {
  POSIX_ONLY("device nodes and symbolic links to them");
  struct Case {
    const char* what;
    std::string name;    // the link (or socket) in the test directory
    std::string target;  // what it names; empty: a socket
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"library",
       "ZERO.LIB",
       "/dev/zero",
       {"zero", "-x"},
       "moxlar: can't open original library file\n"},
      {"library to report on",
       "ZERO.LIB",
       "/dev/zero",
       {"zero(h),", "con"},
       "moxlar: can't open original library file\n"},
      {"socket as library",
       "SOCK.LIB",
       "",
       {"sock", "-x"},
       "moxlar: can't open original library file\n"},
      {"object file to add",
       "ZERO.OBJ",
       "/dev/zero",
       {"lib", "+zero"},
       "Can't find C:\\ZERO.OBJ.  Add rejected\n"},
      {"object file to examine",
       "ZERO.OBJ",
       "/dev/zero",
       {"#zero"},
       "moxlar: can't open object file: C:\\ZERO.OBJ\n"},
      {"conversion input",
       "ZERO.LIB",
       "/dev/zero",
       {"!zero", "new"},
       "moxlar: can't open MS-LIB library file\n"},
      {"response file",
       "ZERO.RSP",
       "/dev/zero",
       {"@zero.rsp"},
       "moxlar: can't open response file specified\n"},
      {"new library",
       "FULL.LIB",
       "/dev/full",
       {"lib", "-a,", "nul,", "full"},
       "moxlar: can't create new library file\n"},
      {"list file",
       "ZERO.LST",
       "/dev/zero",
       {"lib", "-a,", "zero.lst"},
       "moxlar: can't open list file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    Bytes lib = omfb::moxlib({A, B});
    dir.write("LIB.LIB", lib);
    if (c.target.empty()) {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(s, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::string path = dir.file(c.name);
      ASSERT_LT(path.size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, path.c_str());
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(s);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), dir.file(c.name).c_str()), 0);
    }
    testrun::Options o = testrun::onc(dir, c.args);
    o.timeout = std::chrono::seconds(20);
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // The examiner's and the reporter's own lines aside, only the refusal.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    EXPECT_FALSE(dir.exists("NEW.LIB"));
  }
}

}  // namespace
