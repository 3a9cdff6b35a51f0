// Ctrl-Break for real: SIGINT sent while the program is blocked writing to
// a FIFO that the test controls. The program's output FIFO fills up, the
// test sees the program blocked in that write, breaks it, and drains.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "maint_fixture.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(60);

// A run of the program with its standard input at its end.
testrun::Options background(const std::vector<std::string>& args) {
  testrun::Options o;
  o.args = args;
  o.no_input = true;
  return o;
}

// Reads the FIFO until its last writer has closed it.
Bytes drain(int fd) {
  Bytes got;
  auto until = Clock::now() + DEADLINE;
  uint8_t buf[65536];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.insert(got.end(), buf, buf + n);
    } else if (n == 0) {
      return got;
    } else if (errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "reading the FIFO failed";
      return got;
    }
  }
  ADD_FAILURE() << "the FIFO was never closed";
  return got;
}

// A library larger than any stream buffer plus the pipe's own buffer.
std::vector<Bytes> bigmodules() {
  std::vector<Bytes> mods;
  for (int i = 0; i < 70; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "M%02d", i);
    mods.push_back(bigmod(name, 1, 60000));
  }
  return mods;
}

struct BreakCase {
  std::vector<std::string> args;
  std::string fifo;  // the output file, made a FIFO
};
// What a case is called in the test's name and its failure report.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class BreakRebuild : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakRebuild, CancelsDeletesTheOutputAndKeepsTheOriginal) {
  const BreakCase& c = GetParam();
  testrun::TempDir dir;
  Bytes lib = omfb::moxlib(bigmodules());
  dir.write("LIB.LIB", lib);
  ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
  // Opened before the program starts, so that its open for writing never
  // waits; not inherited by it.
  int fd = open(dir.file(c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  testrun::Child child(dir, background(c.args));
  ASSERT_TRUE(testrun::wait_writing(child.pid()));
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  drain(fd);
  close(fd);
  const testrun::Result r = child.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "\nmoxlar: user requested abort!\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BreakRebuild,
    ::testing::Values(BreakCase{{"LIB", "-nothere"}, "LIB.$$$"},
                      BreakCase{{"LIB", "-nothere,", "NUL,", "NEW"}, "NEW.LIB"},
                      BreakCase{{"LIB", "/MS"}, "LIB.$$$"},
                      BreakCase{{"LIB", "/MS:512,", "NUL,", "NEW"}, "NEW.LIB"}));

TEST(BreakAfterExtraction, IsIgnoredAndTheRebuildCompletes) {
  testrun::TempDir dir;
  std::vector<Bytes> mods = bigmodules();
  Bytes lib = omfb::moxlib(mods);
  dir.write("LIB.LIB", lib);
  ASSERT_EQ(mkfifo(dir.file("NEW.LIB").c_str(), 0644), 0);
  int fd = open(dir.file("NEW.LIB").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // A move: the extraction ends first, and from then on breaks are ignored.
  testrun::Child child(dir, background({"LIB", "-*m03,", "NUL,", "NEW"}));
  ASSERT_TRUE(testrun::wait_writing(child.pid()));
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  Bytes written = drain(fd);
  close(fd);
  // The finished library is opened again for reading; a FIFO's reader waits
  // for a writer, so give it one until the program has gone past that.
  auto until = Clock::now() + DEADLINE;
  while (!child.ended() && Clock::now() < until) {
    int w = open(dir.file("NEW.LIB").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) {
      close(w);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const testrun::Result r = child.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<Bytes> kept = mods;
  kept.erase(kept.begin() + 3);
  EXPECT_TRUE(written == omfb::moxlib(kept)) << written.size();
  EXPECT_EQ(dir.read("M03.OBJ"), mods[3]);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
}

TEST(BreakExtraction, DeletesThePartialObjectFileAndKeepsFinishedOnes) {
  testrun::TempDir dir;
  const Bytes A = mod("A", {"a1"}), C = mod("C", {"c1"});
  const Bytes B = bigmod("B", 5, 60000);  // more than a pipe holds
  Bytes lib = omfb::moxlib({A, B, C});
  dir.write("LIB.LIB", lib);
  // Opened for update, a FIFO needs no reader, and writes block once full.
  ASSERT_EQ(mkfifo(dir.file("B.OBJ").c_str(), 0644), 0);

  testrun::Child child(dir, background({"LIB", "*a", "-*b", "*c"}));
  ASSERT_TRUE(testrun::wait_writing(child.pid()));
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  const testrun::Result r = child.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nmoxlar: user requested abort!\n");
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.OBJ", "LIB.LIB"}));
}

}  // namespace
