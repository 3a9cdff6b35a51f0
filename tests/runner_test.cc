// The test runner itself: directories, exit statuses, separate capture of
// both output streams, input, environment, limits and the pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/breaks.h"
#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

using testrun::Options;
using testrun::TempDir;

Options sh(const std::string& script) {
  Options o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

#ifdef _WIN32
// Windows' own shell, for the tests of the harness that need one there.
Options cmd(const std::string& script) {
  const char* comspec = std::getenv("COMSPEC");
  Options o;
  o.program = comspec && *comspec ? comspec : "C:\\windows\\system32\\cmd.exe";
  o.args = {"/c", script};
  return o;
}

// What Windows has no tool for (bytes in bulk, a copy of the input, the
// kind of standard input): this test program again, told by MOXLAR_RUNNER_DO
// to do that and end before any test runs.
Options self(const std::string& what) {
  wchar_t path[MAX_PATH + 1];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  Options o;
  o.program = std::filesystem::path(std::wstring(path, n)).string();
  o.env["MOXLAR_RUNNER_DO"] = what;
  return o;
}

void copy(HANDLE from, HANDLE to) {
  char buf[65536];
  DWORD n = 0, w = 0;
  while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0)
    ::WriteFile(to, buf, n, &w, nullptr);
}

void zeros(HANDLE to, size_t count) {
  std::string block(count, '\0');
  DWORD w = 0;
  ::WriteFile(to, block.data(), DWORD(block.size()), &w, nullptr);
}

const bool g_done_as_child = [] {
  const char* what = std::getenv("MOXLAR_RUNNER_DO");
  if (!what || !*what) return false;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string w = what;
  if (w == "big") {
    zeros(out, 300000);
    zeros(::GetStdHandle(STD_ERROR_HANDLE), 300000);
    copy(in, out);
  } else if (w == "copy") {
    copy(in, out);
  } else if (w == "input") {
    DWORD mode = 0, n = 0;
    char c;
    bool nul = ::GetFileType(in) == FILE_TYPE_CHAR && !::GetConsoleMode(in, &mode) &&
               ::ReadFile(in, &c, 1, &n, nullptr) && n == 0;
    const char* says = nul ? "NUL\n" : "other\n";
    ::WriteFile(out, says, DWORD(std::strlen(says)), &n, nullptr);
  }
  ::ExitProcess(0);
}();
#endif

TEST(TempDir, FreshDottedAndRemoved) {
  // In /tmp; on Windows at the root of a drive (C:/mxt), short as there.
#ifdef _WIN32
  const std::string root = testrun::scratchroot() + "/moxlar.";
  ASSERT_EQ(root.substr(1), ":/mxt/moxlar.");
#else
  const std::string root = "/tmp/moxlar.";
#endif
  std::string path;
  {
    TempDir d;
    path = d.path();
    EXPECT_EQ(path.rfind(root, 0), 0u);
    EXPECT_TRUE(d.list().empty());
    d.write("B.OBJ", std::vector<uint8_t>{0, 1, 255});
    d.write("A.TXT", std::string("text\n"));
    std::filesystem::create_directory(d.file("SUB"));
    d.write("SUB/C.LIB", std::string("x"));
    EXPECT_EQ(d.list(), (std::vector<std::string>{"A.TXT", "B.OBJ", "SUB"}));
    EXPECT_EQ(d.read("B.OBJ"), (std::vector<uint8_t>{0, 1, 255}));
    EXPECT_EQ(d.readtext("A.TXT"), "text\n");
    EXPECT_TRUE(d.read("NONE").empty());
    EXPECT_FALSE(d.exists("NONE"));
    EXPECT_TRUE(d.exists("SUB"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Run, TheBuiltProgramByDefault) {
  TempDir d;
  Options o;
  o.args = {"-v"};
  auto r = testrun::run(d, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("MOXLAR"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Run, StatusesAndStreams) {
  struct Case {
    const char* script;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
#ifdef _WIN32
      {"echo hello", 0, "hello\n", ""},
      {">&2 echo oops& exit 3", 3, "", "oops\n"},
      {"cd", 0, nullptr, ""},  // checked below: the TempDir
#else
      {"echo hello", 0, "hello\n", ""},
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"kill -INT $$", 128 + SIGINT, "", ""},
      {"pwd", 0, nullptr, ""},  // checked below: the TempDir
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir d;
#ifdef _WIN32
    auto r = testrun::run(d, cmd(c.script));
    std::string here = d.path();
    std::replace(here.begin(), here.end(), '/', '\\');
#else
    auto r = testrun::run(d, sh(c.script));
    const std::string here = d.path();
#endif
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out ? c.out : here + "\n");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Run, BigOutputOnBothStreamsDoesNotDeadlock) {
  TempDir d;
#ifdef _WIN32
  Options o = self("big");
#else
  Options o = sh("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; cat");
#endif
  o.input = std::string(500000, 'k');
  auto r = testrun::run(d, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 800000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Run, InputAndNoInput) {
  TempDir d;
#ifdef _WIN32
  Options o = self("copy");
#else
  Options o = sh("cat");
#endif
  o.input = "y\nn\n";
  EXPECT_EQ(testrun::run(d, o).out, "y\nn\n");
  o.input.clear();
  o.no_input = true;
#ifdef _WIN32
  o.env["MOXLAR_RUNNER_DO"] = "input";
  EXPECT_EQ(testrun::run(d, o).out, "NUL\n");
#else
  o.args = {"-c", "readlink /proc/self/fd/0"};
  EXPECT_EQ(testrun::run(d, o).out, "/dev/null\n");
#endif
}

TEST(Run, MinimalEnvironmentWithoutCallersMoxlarVariables) {
  setenv("MOXLAR_DRIVE_C", "/nonexistent", 1);
  TempDir d;
#ifdef _WIN32
  Options o = cmd("set");
#else
  Options o = sh("env | sort");
#endif
  o.env["MOXLAR_DRIVE_D"] = "/tmp";
  auto r = testrun::run(d, o);
  unsetenv("MOXLAR_DRIVE_C");
  EXPECT_NE(r.out.find("MOXLAR_DRIVE_D=/tmp\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MOXLAR_DRIVE_C"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PATH="), std::string::npos);
}

TEST(Run, FileSizeLimitFailsWritesWithoutSignal) {
  POSIX_ONLY("a file size limit (setrlimit)");
  TempDir d;
  Options o = sh("head -c 5000 /dev/zero > BIG.DAT; echo $?");
  o.fsize_limit = 1000;
  auto r = testrun::run(d, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out, "0\n");  // the write failed with EFBIG, the shell went on
  EXPECT_EQ(d.read("BIG.DAT").size(), 1000u);
}

TEST(Child, ActsOnceBlockedOnFifo) {
  TempDir d;
#ifdef _WIN32
  // No FIFOs: the program reads a library from CON, standard input a pipe
  // that the test holds, and lists it on CON once the rest comes.
  using omfb::operator+;
  const omfb::Bytes lib = omfb::moxlib({omfb::theadr("A") + omfb::pubdef({"a1"}) + omfb::modend()});
  d.write("LIB.LIB", lib);
  Options o;
  o.args = {"con,", "con"};
  testrun::Child c(d, o);
  ASSERT_TRUE(testrun::heldreading(c, std::string(lib.begin(), lib.begin() + 3)));
  ASSERT_TRUE(c.feed(std::string(lib.begin() + 3, lib.end())));
  auto r = c.wait();
  Options fromfile;
  fromfile.args = {"lib,", "con"};
  fromfile.no_input = true;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, testrun::run(d, fromfile).out);
#else
  ASSERT_TRUE(testrun::make_fifo(d.file("PIPE")));
  testrun::Child c(d, sh("echo before; exec cat PIPE"));
  ASSERT_TRUE(testrun::wait_blocked(c.pid(), "wait_for_partner"));  // FIFO open, no writer
  {
    std::ofstream w(d.file("PIPE"));
    w << "through\n";
  }
  auto r = c.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "before\nthrough\n");
#endif
}

TEST(Child, KillBlockedReader) {
  TempDir d;
#ifdef _WIN32
  // No FIFOs: the program blocks reading CON, a pipe that the test holds,
  // and is killed there by TerminateProcess.
  Options o;
  o.args = {"con"};
  testrun::Child c(d, o);
  ASSERT_TRUE(testrun::heldreading(c, std::string("\xF0", 1)));
  ASSERT_TRUE(testrun::killrun(c.pid()));
  EXPECT_EQ(c.wait().status, 128 + SIGKILL);
#else
  ASSERT_TRUE(testrun::make_fifo(d.file("PIPE")));
  Options o;
  o.program = "/bin/cat";
  o.args = {"PIPE"};
  testrun::Child c(d, o);
  ASSERT_TRUE(testrun::wait_blocked(c.pid(), std::to_string(SYS_openat)));  // on the FIFO
  kill(c.pid(), SIGINT);
  EXPECT_EQ(c.wait().status, 128 + SIGINT);
#endif
}

TEST(Child, WaitBlockedFalseOnceEnded) {
  POSIX_ONLY("a POSIX shell and /proc");
  TempDir d;
  testrun::Child c(d, sh("exit 0"));
  c.wait();
  EXPECT_FALSE(testrun::wait_blocked(c.pid(), "pipe_read", std::chrono::seconds(1)));
}

// Where a process sleeps: in a read that waits for input, in a write to a
// full FIFO. Neither holds for a process that has ended.
TEST(Child, WaitsForTheReadOrWriteThatBlocks) {
  POSIX_ONLY("FIFOs and /proc");
  TempDir d;
  ASSERT_TRUE(testrun::make_fifo(d.file("IN")));
  ASSERT_TRUE(testrun::make_fifo(d.file("OUT")));
  // Opened for reading and writing, a FIFO has a writer and a reader at once.
  testrun::Child reader(d, sh("exec 3<>IN; read x <&3"));
  testrun::Child writer(d, sh("exec 3<>OUT; exec head -c 200000 /dev/zero >&3"));
  EXPECT_TRUE(testrun::wait_reading(reader.pid()));
  EXPECT_TRUE(testrun::wait_writing(writer.pid()));
  EXPECT_FALSE(testrun::wait_writing(reader.pid(), std::chrono::seconds(1)));
  kill(reader.pid(), SIGKILL);
  kill(writer.pid(), SIGKILL);
  EXPECT_EQ(reader.wait().status, 128 + SIGKILL);
  EXPECT_EQ(writer.wait().status, 128 + SIGKILL);
  EXPECT_FALSE(testrun::wait_reading(reader.pid(), std::chrono::seconds(1)));
}

// A child found ended is reaped at once; waiting on it afterwards still
// gives its output and status.
TEST(Child, EndedThenWaitKeepsOutputAndStatus) {
  TempDir d;
#ifdef _WIN32
  testrun::Child c(d, cmd("echo out& >&2 echo err& exit 3"));
#else
  testrun::Child c(d, sh("echo out; echo err >&2; exit 3"));
#endif
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!c.ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(c.ended());
  EXPECT_TRUE(testrun::ended(c.pid()));
  auto r = c.wait();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

// On Windows the shell reads its line from the console, where keys come as
// key events; the console's echo is on its own screen, not in the output.
TEST(PtyRun, PromptKeysAndStatus) {
  TempDir d;
#ifdef _WIN32
  Options o = cmd("set /p a=Create? & call echo got %^a%& >&2 echo to-err& exit 4");
#else
  Options o = sh("printf 'Create? '; read a; echo got $a; echo to-err >&2; exit 4");
#endif
  o.separate_err = true;
  testrun::PtyRun p(d, o);
  size_t at = p.expect("Create? ");
  p.send("yes\n");
  p.expect("got yes", at);
  EXPECT_EQ(p.wait(), 4);
  EXPECT_EQ(p.err(), "to-err\n");
#ifndef _WIN32
  EXPECT_NE(p.output().find("yes\r\n"), std::string::npos);  // the terminal echoed
#endif
}

TEST(PtyRun, OutputAfterExitIsDrained) {
  TempDir d;
#ifdef _WIN32
  testrun::PtyRun p(d, cmd("(for /l %i in (1,1,2000) do @echo xxxxxxxxx)& echo END"));
#else
  testrun::PtyRun p(d, sh("head -c 20000 /dev/zero | tr '\\0' x; echo END"));
#endif
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.output().find("END"), std::string::npos);
  EXPECT_GE(p.output().size(), 20000u);
}

}  // namespace
