// SIGTERM and SIGHUP: inside a protected operation they take its cancel
// path as Ctrl-Break does, without its message, and the run then ends with
// 128 + the signal number; once an update in place is being committed, the
// commit finishes first; outside any protected operation they do what they
// do to any program, and a signal ignored from the start stays ignored.
// Runs are held where the test wants them by FIFOs, or stopped at a chosen
// system call by strace injecting the signal there.
#include "safety_fixture.h"
#include "support/breaks.h"

using namespace maintfx;
using namespace safefx;

namespace {

struct Phase {
  const char* what;
  std::vector<std::string> args;
  std::string fifo;               // the output file, made a FIFO that holds the run
  bool drained;                   // the test reads the FIFO (else the run holds both ends)
  std::string err;                // the cancel path's message
  std::vector<std::string> left;  // the directory afterwards
};

// Test names hold the phase, not the bytes of its record.
void PrintTo(const Phase& p, std::ostream* os) { *os << p.what; }

class StopInPhase : public ::testing::TestWithParam<std::tuple<Phase, int>> {};

TEST_P(StopInPhase, CancelsDeletesThePartialOutputAndEndsWithTheSignal) {
  const auto& [p, sig] = GetParam();
#ifdef _WIN32
  // No FIFOs: a new library goes to CON instead, standard output a pipe
  // that the test reads only once the request is taken. An update in place
  // and an extraction write files; held there by the test's debugger, the
  // run does not show the request reaching it (its handler's call is not
  // seen then), so nothing tells the test when to let it go on.
  if (!p.drained || p.fifo == "LIB.$$$")
    POSIX_ONLY("FIFOs (a run held at a file's write, seen to take a termination request)");
#endif
  testrun::TempDir dir;
  // Built once: large inputs take the debug build a while to make.
  static const std::vector<Bytes> mods = bigmodules(2);
  static const Bytes lib = omfb::moxlib(mods);
  static const Bytes ms = omfb::mslib(mods, 16, Bytes(16, 0));
  dir.write("LIB.LIB", lib);
  dir.write("MS.LIB", ms);
#ifdef _WIN32
  testrun::Options o;
  o.args = p.args;
  o.args.back() = "CON";
  o.no_input = true;
  // The handler of the request raises the flags and then cuts short the
  // held write: the program is held at that call, so that the test knows
  // the request is there before it lets the write go on.
  o.faults = {{"CancelSynchronousIo", "", 1, testrun::Fault::Hold}};
  testrun::Child run(dir, o);
  ASSERT_TRUE(testrun::heldwriting(run, 1024));
  ASSERT_TRUE(testrun::sendstop(run.pid(), sig));
  ASSERT_TRUE(run.held());
  run.release();
  const testrun::Result r = run.wait();
  EXPECT_EQ(r.status, 128 + sig);
  EXPECT_EQ(r.err, p.err);
  EXPECT_TRUE(dir.read("LIB.LIB") == lib);
  EXPECT_TRUE(dir.read("MS.LIB") == ms);
  std::vector<std::string> left = p.left;
  left.erase(std::find(left.begin(), left.end(), p.fifo));
  EXPECT_EQ(dir.list(), left);
#else
  ASSERT_TRUE(testrun::make_fifo(dir.file(p.fifo)));
  int reader = -1;
  if (p.drained) {
    reader = open(dir.file(p.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  }

  Proc run(dir, p.args);
  ASSERT_TRUE(testrun::wait_writing(run.pid())) << run.err();
  ASSERT_EQ(kill(run.pid(), sig), 0);
  if (reader >= 0) {
    drain(reader);
    close(reader);
  }
  EXPECT_EQ(run.wait(), exited(128 + sig));
  EXPECT_EQ(run.err(), p.err);
  EXPECT_TRUE(dir.read("LIB.LIB") == lib);
  EXPECT_TRUE(dir.read("MS.LIB") == ms);
  EXPECT_EQ(dir.list(), p.left);
#endif
  if (dir.exists("M03.OBJ")) {
    EXPECT_TRUE(dir.read("M03.OBJ") == mods[3]);
  }
}

// The output of each phase is a FIFO that the test made to hold the run:
// the run only opened it, so the cancel path leaves it where it was.
const Phase PHASES[] = {
    {"update in place",
     {"LIB", "-m01"},
     "LIB.$$$",
     true,
     "moxlar: update cancelled\n",
     {"LIB.$$$", "LIB.LIB", "MS.LIB"}},
    {"new library",
     {"LIB", "-m01,", "NUL,", "NEW"},
     "NEW.LIB",
     true,
     "moxlar: update cancelled\n",
     {"LIB.LIB", "MS.LIB", "NEW.LIB"}},
    // After an extraction Ctrl-Break is ignored for the rest of the run;
    // a termination request still cancels the rebuild.
    {"new library after an extraction",
     {"LIB", "-*m03,", "NUL,", "NEW"},
     "NEW.LIB",
     true,
     "moxlar: update cancelled\n",
     {"LIB.LIB", "M03.OBJ", "MS.LIB", "NEW.LIB"}},
    {"conversion", {"!MS", "CONV"}, "CONV.LIB", true, "", {"CONV.LIB", "LIB.LIB", "MS.LIB"}},
    {"extraction",
     {"LIB", "*m00", "*m04", "*m05"},
     "M04.OBJ",
     false,
     "",
     {"LIB.LIB", "M00.OBJ", "M04.OBJ", "MS.LIB"}},
};

INSTANTIATE_TEST_SUITE_P(Table, StopInPhase,
                         ::testing::Combine(::testing::ValuesIn(PHASES),
                                            ::testing::Values(SIGTERM, SIGHUP)),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name + (std::get<1>(info.param) == SIGTERM ? "_TERM" : "_HUP");
                         });

// Before any protected operation (here while the library is being opened
// for its check) the signals keep their default action.
TEST(StopOutside, EndsTheProgramAsAnyOther) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    testrun::TempDir dir;
#ifdef _WIN32
    // No FIFOs: the library is CON, standard input a pipe that the test
    // holds, and the request comes once the check has read the first
    // bytes. The run ends at once, with the status a POSIX run that the
    // signal kills shows in a shell.
    testrun::Options o;
    o.args = {"con", "-a"};
    testrun::Child run(dir, o);
    const Bytes lib = omfb::moxlib({mod("A", {"a1"})});
    ASSERT_TRUE(testrun::heldreading(run, std::string(lib.begin(), lib.begin() + 3)));
    ASSERT_TRUE(testrun::sendstop(run.pid(), sig));
    // Ended with its input still open: the request, not its end, ended it.
    EXPECT_TRUE(testrun::until([&] { return run.ended(); }));
    const testrun::Result r = run.wait();
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.err, "");
#else
    ASSERT_TRUE(testrun::make_fifo(dir.file("LIB.LIB")));
    Proc run(dir, {"LIB", "-a"});
    ASSERT_TRUE(testrun::wait_blocked(run.pid(), "wait_for_partner"));
    ASSERT_EQ(kill(run.pid(), sig), 0);
    EXPECT_EQ(run.wait(), killedby(sig));
    EXPECT_EQ(run.err(), "");
#endif
  }
}

// A run started with the signals ignored (nohup, or a make that ignores
// hangups) keeps ignoring them, also while it writes a library.
TEST(StopIgnored, StaysIgnoredInsideAProtectedOperation) {
  POSIX_ONLY("FIFOs and POSIX signals");
  testrun::TempDir dir;
  std::vector<Bytes> mods = bigmodules();
  dir.write("LIB.LIB", omfb::moxlib(mods));
  ASSERT_TRUE(testrun::make_fifo(dir.file("NEW.LIB")));
  int reader = open(dir.file("NEW.LIB").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Proc run(dir, {"LIB", "-m01,", "NUL,", "NEW"}, {SIGTERM, SIGHUP});
  ASSERT_TRUE(testrun::wait_writing(run.pid())) << run.err();
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  ASSERT_EQ(kill(run.pid(), SIGHUP), 0);
  Bytes written = drain(reader);
  close(reader);
  // The finished library is opened again for reading, which waits for a
  // writer on a FIFO.
  int w = openwriter(dir.file("NEW.LIB"), run.pid());
  ASSERT_GE(w, 0);
  close(w);
  EXPECT_EQ(run.wait(), exited(0));
  EXPECT_EQ(run.err(), "");
  mods.erase(mods.begin() + 1);
  EXPECT_TRUE(written == omfb::moxlib(mods)) << written.size();
}

// Unlike a FIFO, a regular file that the run writes goes with the cancel
// path: the signal comes at the output's second write, with part of the
// library on the disk. A regular file that stood at a new library's name
// before the run was emptied by it and holds only that part: it goes too.
TEST(StopMidWrite, RemovesTheRegularPartialOutput) {
  POSIX_ONLY("strace");
  if (!havestrace()) GTEST_SKIP() << "strace cannot trace here";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    bool older;  // a regular file is at the output's name before the run
    std::string err;
  };
  const Row rows[] = {
      {"update in place", {"LIB", "-m01"}, "LIB.$$$", false, "moxlar: update cancelled\n"},
      {"new library",
       {"LIB", "-m01,", "NUL,", "NEW"},
       "NEW.LIB",
       false,
       "moxlar: update cancelled\n"},
      {"new library over an older file",
       {"LIB", "-m01,", "NUL,", "NEW"},
       "NEW.LIB",
       true,
       "moxlar: update cancelled\n"},
      {"conversion", {"!MS", "CONV"}, "CONV.LIB", false, ""},
  };
  static const std::vector<Bytes> mods = bigmodules();
  static const Bytes lib = omfb::moxlib(mods);
  static const Bytes ms = omfb::mslib(mods, 16, Bytes(16, 0));
  for (const Row& row : rows) {
    for (const char* sig : {"SIGTERM", "SIGHUP"}) {
      SCOPED_TRACE(std::string(row.what) + " " + sig);
      testrun::TempDir dir;
      dir.write("LIB.LIB", lib);
      dir.write("MS.LIB", ms);
      if (row.older) dir.write(row.output, Bytes(100, 0x33));
      testrun::Options o = traced({"-P", dir.file(row.output), "-e", "trace=write", "-e",
                                   std::string("inject=write:signal=") + sig + ":when=2"},
                                  row.args);
      testrun::Result r = testrun::run(dir, o);
      EXPECT_EQ(r.status, 128 + (std::string(sig) == "SIGTERM" ? SIGTERM : SIGHUP));
      EXPECT_EQ(r.err, row.err);
      EXPECT_TRUE(dir.read("LIB.LIB") == lib);
      EXPECT_TRUE(dir.read("MS.LIB") == ms);
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB", "MS.LIB"}));
    }
  }
}

// Signals injected by strace at chosen system calls of an update in place.
class StopInjected : public TracedUpdate {
 protected:
  // The run under strace; strace ends as the program did.
  Ended run(const std::vector<std::string>& strace, std::string* err = nullptr) {
    testrun::Options o = traced(strace, {"LIB", "-c"});
    Proc p(dir, o.args, {}, o.program);
    Ended e = p.wait();
    if (err) *err = p.err();
    return e;
  }
};

// Once the commit has begun (the backup linked, the data flushed, the
// rename, the directory flushed) or the new library is complete, a signal
// lets the update finish; the run then ends with the signal's status.
TEST_F(StopInjected, CommitBegunFinishesThenEnds) {
  POSIX_ONLY("strace");
  struct Case {
    const char* what;
    std::vector<std::string> strace;
    int sig;  // the signal injected
  };
  const Case cases[] = {
      {"finished file opened again",
       {"-P", temp(), "-e", "trace=open,openat", "-e", "inject=open,openat:signal=SIGTERM:when=3"},
       SIGTERM},
      {"backup linked",
       {"-e", "trace=link,linkat", "-e", "inject=link,linkat:signal=SIGTERM"},
       SIGTERM},
      {"data flushed", {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGHUP:when=1"}, SIGHUP},
      {"renamed",
       {"-e", "trace=rename,renameat,renameat2", "-e",
        "inject=rename,renameat,renameat2:signal=SIGTERM"},
       SIGTERM},
      {"directory flushed",
       {"-e", "trace=fsync", "-e", "inject=fsync:signal=SIGTERM:when=2"},
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    std::string err;
    Ended e = run(c.strace, &err);
    EXPECT_EQ(e, exited(128 + c.sig));
    EXPECT_EQ(err, "");
    EXPECT_EQ(dir.read("LIB.LIB"), updated);
    EXPECT_EQ(dir.read("LIB.BAK"), lib);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
  }
}

// While the cancel path runs, a second signal still leaves no partial
// output.
TEST_F(StopInjected, CancelPathRunsToItsEnd) {
  POSIX_ONLY("strace");
  struct Case {
    const char* what;
    std::vector<std::string> strace;
  };
  const Case cases[] = {
      {"a second signal during the cancel path",
       {"-P", temp(), "-e", "trace=write,unlink,unlinkat", "-e",
        "inject=write:signal=SIGTERM:when=1", "-e", "inject=unlink,unlinkat:signal=SIGHUP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_EQ(run(c.strace, &err), exited(128 + SIGTERM));
    EXPECT_EQ(err, "moxlar: update cancelled\n");
    EXPECT_EQ(dir.read("LIB.LIB"), lib);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB"}));
  }
}

}  // namespace
