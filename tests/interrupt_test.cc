// Ctrl-Break for real: SIGINT sent while the program is blocked writing to
// a FIFO that the test controls. The program's output FIFO fills up, the
// test sees the program blocked in that write, breaks it, and drains.
#include <algorithm>

#include "safety_fixture.h"
#include "support/breaks.h"

using namespace maintfx;
using safefx::bigmodules;
using safefx::drain;

namespace {

// A run of the program with its standard input at its end.
testrun::Options background(const std::vector<std::string>& args) {
  testrun::Options o;
  o.args = args;
  o.no_input = true;
  return o;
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
#ifdef _WIN32
  // No FIFOs. A new library goes to CON instead, standard output a pipe
  // that the test reads only once the break is taken. An update in place
  // is held by the test's debugger at its first write of the temporary
  // file, and its main thread kept from going on until the break is there.
  const bool tocon = c.fifo == "NEW.LIB";
  testrun::Options o = background(c.args);
  if (tocon)
    o.args.back() = "CON";
  else
    o.faults = {{"WriteFile", dir.file(c.fifo), 1, testrun::Fault::Hold}};
  testrun::Child child(dir, o);
  if (tocon) {
    ASSERT_TRUE(testrun::heldwriting(child, 1024));
    ASSERT_TRUE(testrun::sendbreak(child.pid()));
  } else {
    ASSERT_TRUE(child.held());
    testrun::MainHeld main(child.pid());
    ASSERT_TRUE(main.ok());
    child.release();
    ASSERT_TRUE(testrun::sendbreak(child.pid()));
  }
  const testrun::Result r = child.wait();
  const std::vector<std::string> left{"LIB.LIB"};
#else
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
  // The FIFO is the test's, only opened by the run: it stays.
  std::vector<std::string> left{"LIB.LIB", c.fifo};
  std::sort(left.begin(), left.end());
#endif
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "\nmoxlar: user requested abort!\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), left);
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
#ifdef _WIN32
  // No FIFOs: the new library goes to CON, standard output a pipe that the
  // test reads only once the break is taken; it ends the run's output.
  testrun::Child child(dir, background({"LIB", "-*m03,", "NUL,", "CON"}));
  ASSERT_TRUE(testrun::heldwriting(child, 1024));
  ASSERT_TRUE(testrun::sendbreak(child.pid()));
  const testrun::Result r = child.wait();
  std::vector<Bytes> kept = mods;
  kept.erase(kept.begin() + 3);
  const Bytes built = omfb::moxlib(kept);
  // After the banner, the line that names the output, then the library.
  const std::string out = testrun::afterbanner(r.out);
  const std::string written = out.substr(std::min(out.find('\n'), out.size() - 1) + 1);
  EXPECT_TRUE(written == testrun::astext(std::string(built.begin(), built.end())))
      << written.size() << " bytes written, " << built.size() << " in the library";
#else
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
  // for a writer, so give it one.
  int w = safefx::openwriter(dir.file("NEW.LIB"), child.pid());
  ASSERT_GE(w, 0);
  close(w);
  const testrun::Result r = child.wait();
  std::vector<Bytes> kept = mods;
  kept.erase(kept.begin() + 3);
  EXPECT_TRUE(written == omfb::moxlib(kept)) << written.size();
#endif
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("M03.OBJ"), mods[3]);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
}

TEST(BreakExtraction, DeletesThePartialObjectFileAndKeepsFinishedOnes) {
  testrun::TempDir dir;
  const Bytes A = mod("A", {"a1"}), C = mod("C", {"c1"});
  const Bytes B = bigmod("B", 5, 60000);  // more than a pipe holds
  Bytes lib = omfb::moxlib({A, B, C});
  dir.write("LIB.LIB", lib);
#ifdef _WIN32
  // No FIFOs: the run is held by the test's debugger at its first write of
  // B.OBJ, and its main thread kept from going on until the break is there.
  testrun::Options o = background({"LIB", "*a", "-*b", "*c"});
  o.faults = {{"WriteFile", dir.file("B.OBJ"), 1, testrun::Fault::Hold}};
  testrun::Child child(dir, o);
  ASSERT_TRUE(child.held());
  {
    testrun::MainHeld main(child.pid());
    ASSERT_TRUE(main.ok());
    child.release();
    ASSERT_TRUE(testrun::sendbreak(child.pid()));
  }
  const std::vector<std::string> left{"A.OBJ", "LIB.LIB"};
#else
  // Opened for update, a FIFO needs no reader, and writes block once full.
  ASSERT_EQ(mkfifo(dir.file("B.OBJ").c_str(), 0644), 0);

  testrun::Child child(dir, background({"LIB", "*a", "-*b", "*c"}));
  ASSERT_TRUE(testrun::wait_writing(child.pid()));
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  // B.OBJ is the test's FIFO, only opened by the run: it stays.
  const std::vector<std::string> left{"A.OBJ", "B.OBJ", "LIB.LIB"};
#endif
  const testrun::Result r = child.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nmoxlar: user requested abort!\n");
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), left);
}

}  // namespace
