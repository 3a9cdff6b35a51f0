// SIGTERM and SIGHUP while the output, a FIFO that nobody reads yet, is
// being opened: the open waits for a reader, and the request ends the run
// there as it would at any later step (status 128 + the signal), rather
// than waiting with it until a reader comes. Nothing has been written, so
// nothing is removed: the FIFO is the user's and stays.
#include <algorithm>

#include "safety_fixture.h"

using namespace maintfx;
using namespace safefx;

namespace {

using Names = std::vector<std::string>;

TEST(FifoOpen, TerminationWhileTheOutputOpensEndsTheRunAndKeepsTheFifo) {
  POSIX_ONLY("FIFOs and POSIX signals");
  struct Row {
    const char* what;
    Names args;
    std::string fifo;
  };
  const std::vector<Row> rows = {
      {"update in place", {"LIB", "-A"}, "LIB.$$$"},
      {"new library", {"LIB", "-A,", "NUL,", "NEW"}, "NEW.LIB"},
      {"conversion", {"!MS", "CONV"}, "CONV.LIB"},
  };
  const Bytes lib = omfb::moxlib({A, B});
  const Bytes ms = omfb::mslib({A, B}, 16, Bytes(32, 0));
  for (const Row& row : rows) {
    for (int sig : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(row.what) + (sig == SIGTERM ? " TERM" : " HUP"));
      testrun::TempDir dir;
      dir.write("LIB.LIB", lib);
      dir.write("MS.LIB", ms);
      ASSERT_TRUE(testrun::make_fifo(dir.file(row.fifo)));
      Proc run(dir, row.args);
      ASSERT_TRUE(testrun::wait_blocked(run.pid(), "wait_for_partner")) << run.err();
      ASSERT_EQ(kill(run.pid(), sig), 0);
      EXPECT_EQ(run.wait(), exited(128 + sig));
      EXPECT_EQ(run.err(), "");
      struct stat st;
      ASSERT_EQ(lstat(dir.file(row.fifo).c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(dir.read("LIB.LIB"), lib);
      EXPECT_EQ(dir.read("MS.LIB"), ms);
      Names left = {"LIB.LIB", "MS.LIB", row.fifo};
      std::sort(left.begin(), left.end());
      EXPECT_EQ(dir.list(), left);
    }
  }
}

// The whole library written into the FIFO of an update in place: the
// commit cannot make a FIFO the library, so the update is cancelled there,
// and the FIFO, which the run only opened, stays.
TEST(FifoOpen, UpdateWrittenIntoAFifoIsCancelledAndKeepsTheFifo) {
  POSIX_ONLY("FIFOs");
  testrun::TempDir dir;
  std::vector<Bytes> mods = bigmodules();
  const Bytes lib = omfb::moxlib(mods);
  dir.write("LIB.LIB", lib);
  ASSERT_TRUE(testrun::make_fifo(dir.file("LIB.$$$")));
  int reader = open(dir.file("LIB.$$$").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Proc run(dir, {"LIB", "-m01"});
  ASSERT_TRUE(testrun::wait_writing(run.pid())) << run.err();
  const Bytes written = drain(reader);
  close(reader);
  // The finished file is opened again for reading, which waits for a
  // writer on a FIFO.
  int w = openwriter(dir.file("LIB.$$$"), run.pid());
  ASSERT_GE(w, 0);
  close(w);
  EXPECT_EQ(run.wait(), exited(0));
  EXPECT_EQ(run.err(), "moxlar: " + std::string(strerror(EINVAL)) +
                           "\n"
                           "moxlar: update cancelled\n");
  mods.erase(mods.begin() + 1);
  EXPECT_TRUE(written == omfb::moxlib(mods)) << written.size();
  EXPECT_TRUE(dir.read("LIB.LIB") == lib);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("LIB.$$$").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.list(), (Names{"LIB.$$$", "LIB.LIB"}));
}

}  // namespace
