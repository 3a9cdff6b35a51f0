// What a file costs in system calls: a library built from many small
// object files, and every module of it extracted, under strace -c. The
// cost of a file is the growth of the count from a few files to many, so
// that the run's own start and end (and a sanitizer's) do not count. The
// bound leaves room for the changes other programs make meanwhile to the
// directories above (/tmp), which the run is told of.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "safety_fixture.h"

using namespace maintfx;
using namespace safefx;

namespace {

// The total of strace -c's summary, or -1.
long totalcalls(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 5 && w.back() == "total") return std::stol(w[3]);
  }
  return -1;
}

std::string name(char prefix, int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%03d", prefix, i);
  return text;
}

// The calls of a build from n object files named in lower case, as NASM
// names them, and of the extraction of their n modules.
struct Costs {
  long build = -1;
  long extract = -1;
};

Costs costs(int n) {
  Costs c;
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({A}));
  std::vector<std::string> build{"LIB"}, extract{"NEW"};
  for (int i = 0; i < n; ++i) {
    std::string lower = name('n', i), upper = name('N', i);
    dir.write(lower + ".obj", omfb::mod(upper, {"_" + upper + "_a", "_" + upper + "_b"}));
    build.push_back("+" + lower);
    extract.push_back("*" + upper);
  }
  build.back() += ",";
  build.insert(build.end(), {"NUL,", "NEW"});
  testrun::TempDir logs;
  const std::string log = logs.file("calls");
  auto made = testrun::run(dir, traced({"-c"}, build, log));
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  c.build = totalcalls(log);

  testrun::TempDir out;
  out.write("NEW.LIB", dir.read("NEW.LIB"));
  auto copied = testrun::run(out, traced({"-c"}, extract, log));
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.err, "");
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(out.read(name('N', i) + ".OBJ"), dir.read(name('n', i) + ".obj"));
  c.extract = totalcalls(log);
  return c;
}

// Open, size, one read and close per object file; create, write, close and
// at most one more per extracted module.
TEST(Syscalls, AFileCostsAtMostFourCalls) {
  if (!havestrace()) GTEST_SKIP() << "strace cannot trace here";
  const int few = 50, many = 650;
  const Costs a = costs(few), b = costs(many);
  ASSERT_GT(a.build, 0);
  ASSERT_GT(a.extract, 0);
  const double build = double(b.build - a.build) / (many - few);
  const double extract = double(b.extract - a.extract) / (many - few);
  EXPECT_LE(build, 4.5) << a.build << " calls for " << few << " objects, " << b.build << " for "
                        << many;
  EXPECT_LE(extract, 4.5) << a.extract << " calls for " << few << " modules, " << b.extract
                          << " for " << many;
}

}  // namespace
