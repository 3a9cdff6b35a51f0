// Ctrl-Break outside a protected operation ends the program at once with
// status 0 after its message; a critical device error ends it through the
// critical-error handler. SIGINT stands in for Ctrl-Break, sent while the
// program is held at a point that the test controls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/breaks.h"
#include "core/state.h"
#include "support/breaks.h"
#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

const std::string ABORT = "moxlar: user requested abort!";

// The library is a FIFO: the program blocks opening it until the test opens
// the other end, and then blocks reading it. The break comes once the
// program holds the FIFO open, during the library check.
TEST(Break, DuringTheCheckEndsWithStatusZero) {
  testrun::TempDir dir;
#ifdef _WIN32
  // No FIFOs: the library is CON, standard input a pipe that the test
  // holds, and the break comes once the check has read what it was given.
  testrun::Options o;
  o.args = {"con,", "lfile"};
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  testrun::Child run(dir, o);
  using omfb::operator+;
  const omfb::Bytes lib = omfb::moxlib({omfb::theadr("A") + omfb::modend()});
  ASSERT_TRUE(testrun::heldreading(run, std::string(lib.begin(), lib.begin() + 3)));
  ASSERT_TRUE(testrun::sendbreak(run.pid()));
  const testrun::Result r = run.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\n" + ABORT + "\n");
  EXPECT_TRUE(dir.exists("LFILE"));
  EXPECT_EQ(r.out.find("can't open"), std::string::npos);
#else
  ASSERT_EQ(::mkfifo(dir.file("PIPE.LIB").c_str(), 0644), 0);
  testrun::Options o;
  o.args = {"pipe,", "lfile"};
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  testrun::PtyRun run(dir, o);
  // A non-blocking open for writing succeeds only once a reader has the
  // FIFO open.
  int fd;
  while ((fd = ::open(dir.file("PIPE.LIB").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    ASSERT_EQ(errno, ENXIO);
    ASSERT_FALSE(testrun::ended(run.pid())) << run.output();
    ::usleep(1000);
  }
  ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
  run.expect(ABORT);
  EXPECT_EQ(run.wait(), 0);
  ::close(fd);
  // The list file was opened before the library: it exists, and nothing
  // more happened after the break.
  EXPECT_TRUE(dir.exists("LFILE"));
  EXPECT_EQ(run.output().find("can't open"), std::string::npos);
#endif
}

// At a prompt of the help pager the break is a Ctrl-Break, not the Ctrl-C
// key: status 0, where the key gives 1.
TEST(Break, AtAHelpPromptEndsWithStatusZero) {
  testrun::TempDir dir;
  testrun::PtyRun run(dir, testrun::Options{});
  run.expect("  more ->");
  // A program that ended instead fails on its output below.
  testrun::wait_reading(run.pid());
#ifdef _WIN32
  ASSERT_TRUE(testrun::sendbreak(run.pid()));
#else
  ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
#endif
  run.expect(ABORT);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.output().find("'Library Reporter MOXLAR.'"), std::string::npos);
}

// A printer that cannot be opened is a critical device error: its message
// goes to standard output and the program ends at once.
TEST(Break, CriticalDeviceErrorEndsTheProgram) {
  testrun::TempDir dir;
  testrun::Options o;
  o.args = {"olib,", "prn"};
  o.env["MOXLAR_DRIVE_C"] = dir.path();
  o.env["MOXLAR_PRN"] = dir.file("NODIR/PRINTER");
  o.no_input = true;
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.substr(r.out.size() - 34), "moxlar: device error -- aborting!\n");
  EXPECT_EQ(r.err, "");
}

// The handler's answers, called directly: ignored after a protected
// operation, a jump into an armed one, otherwise the end of the program.
TEST(Onbreak, AnswersByTheInterruptionState) {
  enum Outcome { Resume, Jump, Terminate };
  struct Row {
    int nobreak, jmparmed;
    Outcome outcome;
  };
  const Row rows[] = {{0, 0, Terminate}, {0, 1, Jump}, {1, 0, Resume}, {1, 1, Resume}};
  for (const Row& row : rows) {
    nobreak = static_cast<int16_t>(row.nobreak);
    jmparmed = static_cast<int16_t>(row.jmparmed);
    Outcome got = Resume;
    testing::internal::CaptureStderr();
    try {
      got = onbreak() == dos::BreakAnswer::Resume ? Resume : Terminate;
    } catch (const AbortJump&) {
      got = Jump;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, row.outcome) << row.nobreak << row.jmparmed;
    EXPECT_EQ(err, row.outcome == Resume ? "" : "\n" + ABORT + "\n");
  }
  nobreak = 0;
  jmparmed = 0;
}

TEST(Oncrit, NamesTheDriveOrTheDevice) {
  struct Row {
    dos::CritError error;
    std::string out;
  };
  const Row rows[] = {
      {{true, 0}, "moxlar: disk error on drive A: -- aborting!\n"},
      {{true, 2}, "moxlar: disk error on drive C: -- aborting!\n"},
      {{false, 0}, "moxlar: device error -- aborting!\n"},
  };
  for (const Row& row : rows) {
    testing::internal::CaptureStdout();
    oncrit(row.error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
  }
  // From now on a break ends the program without a word.
  EXPECT_EQ(brkquit(), dos::BreakAnswer::Terminate);
}

}  // namespace
