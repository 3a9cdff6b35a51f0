// What a file costs in system calls: a library built from many small
// object files, and every module of it extracted, under strace -c. The
// cost of a file is the growth of the count from a few files to many, so
// that the run's own start and end (and a sanitizer's) do not count. Each
// run's folder is the root of a drive of its own: the folders above it
// (/tmp) change all the time while other tests run, and the run would be
// told of every such change. The returns from the watch's signals are left
// out. Noise only adds calls, so the least of a few tries counts.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "safety_fixture.h"
#include "support/runner.h"

using namespace maintfx;
using namespace safefx;

namespace {

// The total of strace -c's summary but the returns from signal handlers,
// or -1.
long totalcalls(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  long total = -1, handled = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 5 && w.back() == "total") total = std::stol(w[3]);
    if (w.size() >= 5 && w.back() == "rt_sigreturn") handled = std::stol(w[3]);
  }
  return total < 0 ? -1 : total - handled;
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
  auto onits = [](const testrun::TempDir& d, testrun::Options o) {
    o.env["MOXLAR_DRIVE_D"] = d.path();
    return o;
  };
  auto made = testrun::run(dir, onits(dir, traced({"-c"}, build, log)));
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  c.build = totalcalls(log);

  testrun::TempDir out;
  out.write("NEW.LIB", dir.read("NEW.LIB"));
  auto copied = testrun::run(out, onits(out, traced({"-c"}, extract, log)));
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.err, "");
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(out.read(name('N', i) + ".OBJ"), dir.read(name('n', i) + ".obj"));
  c.extract = totalcalls(log);
  return c;
}

// Open, size, one read and close per object file; create, write and close
// per extracted module, and the signal of its creation, which is not
// counted here.
TEST(Syscalls, AFileCostsAtMostFourCalls) {
  POSIX_ONLY("strace");
  if (!havestrace()) GTEST_SKIP() << "strace cannot trace here";
  const int few = 50, many = 650;
  double build = 1e9, extract = 1e9;
  for (int tries = 0; tries < 3 && (build > 4.5 || extract > 3.5); ++tries) {
    const Costs a = costs(few), b = costs(many);
    ASSERT_GT(a.build, 0);
    ASSERT_GT(a.extract, 0);
    build = std::min(build, double(b.build - a.build) / (many - few));
    extract = std::min(extract, double(b.extract - a.extract) / (many - few));
  }
  EXPECT_LE(build, 4.5);
  EXPECT_LE(extract, 3.5);
}

}  // namespace
