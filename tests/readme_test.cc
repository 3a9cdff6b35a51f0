// The README never lies: every shell block in it runs, in order, in one
// shell session that starts in a scratch copy of the top of a checkout
// (the examples folder), with the built program on the PATH and the strict
// exit status on, so that a command failing or a diagnostic of the program
// fails the test. A make block is written to the Makefile of the session's
// current directory at the point where it stands. Blocks marked
// "<!-- ci: NAME -->" need a machine of their own (they install packages
// and build the project); .ci/run runs those.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/posixcompat.h"
#include "support/runner.h"

namespace fs = std::filesystem;

namespace {

struct Block {
  std::string lang;  // the fence's info string
  std::string text;
  std::string ci;  // the name .ci/run knows it by; empty: run here
  int line;        // of the opening fence
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<Block> blocks(const std::string& markdown) {
  std::vector<Block> out;
  std::istringstream in(markdown);
  std::string line, ci;
  bool open = false;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (open) {
      if (line == "```") {
        open = false;
      } else {
        out.back().text += line + "\n";
      }
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      out.push_back({line.substr(3), "", ci, n});
      open = true;
    }
    const std::string mark = "<!-- ci: ";
    if (line.rfind(mark, 0) == 0 && line.size() > mark.size() + 4 &&
        line.compare(line.size() - 4, 4, " -->") == 0) {
      ci = line.substr(mark.size(), line.size() - mark.size() - 4);
    } else {
      ci.clear();
    }
  }
  EXPECT_FALSE(open) << "a block is not closed";
  return out;
}

std::string onpath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir;
  return "";
}

const std::string README = std::string(MOXLAR_SOURCE_DIR) + "/README.md";

TEST(Readme, EveryBlockIsAShellCommandOrAMakefile) {
  std::vector<Block> all = blocks(slurp(README));
  ASSERT_FALSE(all.empty());
  std::set<std::string> names;
  for (const Block& b : all) {
    SCOPED_TRACE("README.md:" + std::to_string(b.line));
    EXPECT_TRUE(b.lang == "sh" || b.lang == "make") << "a block of " << b.lang;
    if (!b.ci.empty()) {
      EXPECT_EQ(b.lang, "sh");
      EXPECT_TRUE(names.insert(b.ci).second) << "a second block named " << b.ci;
    } else {
      // What runs here runs as the user running the tests.
      EXPECT_EQ(b.text.find("sudo"), std::string::npos);
    }
  }
  // The quick start is the two commands .ci/run runs first.
  EXPECT_TRUE(names.count("quickstart") && names.count("test"));
}

TEST(Readme, CommandsRunInAScratchCheckout) {
  if (onpath("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
  if (onpath("make").empty()) GTEST_SKIP() << "make is not installed";

  std::string script = "set -e\n";
  int run = 0;
  for (const Block& b : blocks(slurp(README))) {
    if (!b.ci.empty()) continue;
    const std::string where = "README.md:" + std::to_string(b.line);
    if (b.lang == "make") {
      script += "cat > Makefile <<'END_OF_README_MAKEFILE'\n" + b.text + "END_OF_README_MAKEFILE\n";
    } else {
      script += "echo '>>> " + where + "'; echo '>>> " + where + "' >&2\n" + b.text;
      ++run;
    }
  }
  ASSERT_GT(run, 0);

  testrun::TempDir top;
  fs::create_directory(top.file("examples"));
  for (const auto& e : fs::directory_iterator(std::string(MOXLAR_SOURCE_DIR) + "/examples"))
    if (e.is_regular_file())
      fs::copy_file(e.path(), top.file("examples/" + e.path().filename().string()));

  testrun::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.no_input = true;
  const char* path = std::getenv("PATH");
  o.env["PATH"] =
      fs::path(testrun::binary()).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
  o.env["MOXLAR_STRICT"] = "1";
  testrun::Result r = testrun::run(top, o);
  ASSERT_EQ(r.status, 0) << "standard output:\n" << r.out << "\nstandard error:\n" << r.err;

  // What the README says the walk-through leaves.
  for (const char* f : {"MYLIB.LIB", "MYLIB.BAK", "LIST.TXT", "SMALL.LIB"})
    EXPECT_TRUE(top.exists(std::string("demo/") + f)) << f;
  testrun::Options list;
  list.args = {"small(h),", "con"};
  list.cwd = top.file("demo");
  testrun::Result small = testrun::run(top, list);
  EXPECT_NE(small.out.find("\n\nHELLO\n"), std::string::npos) << small.out;
  EXPECT_NE(small.out.find("\n\nSTRLEN\n"), std::string::npos) << small.out;
  EXPECT_EQ(small.out.find("\n\nPUTC\n"), std::string::npos) << small.out;
}

}  // namespace
