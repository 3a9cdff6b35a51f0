// The README never lies: every shell block in it runs, in order, in one
// shell session that starts in a scratch copy of the top of a checkout
// (the examples folder), with the built program on the PATH and the strict
// exit status on, so that a command failing or a diagnostic of the program
// fails the test. A make block is written to the Makefile of the session's
// current directory at the point where it stands. Blocks marked
// "<!-- ci: NAME -->" need a machine of their own (they install packages
// and build the project); .ci/run runs those. The Windows section's
// examples are indented blocks after "<!-- windows: cmd -->" and
// "<!-- windows: powershell -->": the first run in cmd.exe, the second as
// PowerShell passes their words to a program.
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

// What the walk-through leaves in demo.
void walkedthrough(const testrun::TempDir& top) {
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
  walkedthrough(top);
}

// The indented lines that follow the marker line in the README.
std::vector<std::string> windowsblock(const std::string& kind) {
  std::istringstream in(slurp(README));
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "<!-- windows: " + kind + " -->") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("    ", 0) != 0) break;
    lines.push_back(line.substr(4));
  }
  return lines;
}

// A scratch copy of the top of a checkout: the examples folder.
void examplesin(const testrun::TempDir& top) {
  fs::create_directory(top.file("examples"));
  for (const auto& e : fs::directory_iterator(std::string(MOXLAR_SOURCE_DIR) + "/examples"))
    if (e.is_regular_file())
      fs::copy_file(e.path(), top.file("examples/" + e.path().filename().string()));
}

TEST(Readme, WindowsCmdExamplesRunInCmd) {
#ifndef _WIN32
  GTEST_SKIP() << "needs cmd.exe, which only Windows has";
#else
  const std::vector<std::string> lines = windowsblock("cmd");
  ASSERT_FALSE(lines.empty());
  // A batch file that stops at the first command that fails.
  std::string script = "@echo off\r\n";
  for (const std::string& l : lines) script += l + "\r\nif errorlevel 1 exit /b 1\r\n";
  testrun::TempDir top;
  examplesin(top);
  top.write("RUN.BAT", script);
  const char* comspec = std::getenv("COMSPEC");
  testrun::Options o;
  o.program = comspec && *comspec ? comspec : "C:\\windows\\system32\\cmd.exe";
  o.args = {"/c", "RUN.BAT"};
  o.no_input = true;
  std::string bin = fs::absolute(testrun::binary()).parent_path().string();
  for (char& c : bin)
    if (c == '/') c = '\\';
  const char* path = std::getenv("PATH");
  o.env["PATH"] = bin + ";" + (path ? path : "");
  o.env["MOXLAR_STRICT"] = "1";
  testrun::Result r = testrun::run(top, o);
  ASSERT_EQ(r.status, 0) << "standard output:\n" << r.out << "\nstandard error:\n" << r.err;
  walkedthrough(top);
#endif
}

// The words PowerShell passes to a program from one line of its command
// mode: a quoted word as it stands between its single quotes ('' is one
// quote), a bare word as it is, "'text' | " before the command feeding
// text to its input. A bare word that PowerShell itself would take apart
// or as a comment fails the test.
struct PsLine {
  std::vector<std::string> words;
  std::string input;
  bool piped = false;
};

PsLine powershell(const std::string& line) {
  PsLine out;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '\'') {
      for (++i; i < line.size(); ++i) {
        if (line[i] == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
          word += '\'';
          ++i;
        } else if (line[i] == '\'') {
          ++i;
          break;
        } else {
          word += line[i];
        }
      }
    } else {
      size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      word = line.substr(i, end - i);
      i = end;
      if (word == "|") {
        EXPECT_EQ(words.size(), 1u) << "only a quoted text may be piped: " << line;
        out.piped = true;
        out.input = words.empty() ? "" : words[0];
        words.clear();
        continue;
      }
      EXPECT_EQ(word.find_first_of("(),;{}'\"$@`"), std::string::npos)
          << "PowerShell would take " << word << " apart: " << line;
      EXPECT_NE(word[0], '#') << "PowerShell would take " << word << " for a comment: " << line;
    }
    words.push_back(word);
  }
  out.words = words;
  return out;
}

TEST(Readme, WindowsPowerShellExamplesPassTheirWords) {
  const std::vector<std::string> lines = windowsblock("powershell");
  ASSERT_FALSE(lines.empty());
  testrun::TempDir top;
  examplesin(top);
  fs::create_directory(top.file("demo"));
  for (const auto& e : fs::directory_iterator(top.file("examples")))
    if (e.path().extension() == ".OBJ")
      fs::copy_file(e.path(), top.file("demo/" + e.path().filename().string()));
  for (const std::string& l : lines) {
    SCOPED_TRACE(l);
    PsLine ps = powershell(l);
    ASSERT_FALSE(ps.words.empty());
    ASSERT_EQ(ps.words[0], "moxlar");
    testrun::Options o;
    o.args.assign(ps.words.begin() + 1, ps.words.end());
    o.cwd = top.file("demo");
    o.env["MOXLAR_STRICT"] = "1";
    if (ps.piped)
      o.input = ps.input + "\n";
    else
      o.no_input = true;
    testrun::Result r = testrun::run(top, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
  walkedthrough(top);
}

}  // namespace
