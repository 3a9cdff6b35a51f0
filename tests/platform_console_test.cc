// The DOS service layer on the host: console output, piped keys and keys
// from a terminal. What needs its own standard input runs in a forked
// child, which writes what it saw to a report pipe.
#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sched.h>
#endif
#include <signal.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/omf_builder.h"
#include "support/platform_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

namespace fs = std::filesystem;

using namespace platfx;

// ---- Console -------------------------------------------------------------

TEST(Console, OutputInProgramOrder) {
  Outcome o = inchild(
      [](int rep) {
        dos::Stream* con = dos::fopen("CON", "wt");
        con->puts("1 ");
        dos::out()->puts("2 ");
        con->puts("3 ");
        con->puts("4 ");
        say(rep, std::to_string(dos::getch()));
        con->puts("5");
        ::_exit(0);  // nothing flushed: the last piece is lost
      },
      "k");
  EXPECT_EQ(o.out, "1 2 3 4 ");
  EXPECT_EQ(o.report, "107");
}

// The critical-error message is written up to its '$' and at once.
TEST(Console, PrintStringStopsAtDollar) {
  Outcome o = inchild([](int) {
    dos::printstr("moxlar: disk error on drive A: -- aborting!\n$junk");
    ::_exit(2);
  });
  EXPECT_EQ(o.out, "moxlar: disk error on drive A: -- aborting!\n");
  EXPECT_EQ(o.status, 2);
}

TEST(Console, PipedKeysAreBytesUntilEndOfInput) {
  Outcome o = inchild(
      [](int rep) {
        std::string seen = dos::kbhit() ? "hit " : "none ";
        for (int i = 0; i < 3; ++i) seen += std::to_string(dos::getch()) + " ";
        seen += std::to_string(dos::getche()) + " ";
        seen += std::to_string(dos::getch()) + " " + std::to_string(dos::getche());
        say(rep, seen);
      },
      "\x1b[A"
      "y");
  EXPECT_EQ(o.report, "none 27 91 65 121 -1 -1");
  EXPECT_EQ(o.out, "y");
}

// A child behind a pseudo-terminal that reads keys and reports each code.
// On Windows the child is this test program again, run up to start()
// behind a console (testrun::PtyRun), with the report pipe and a pipe for
// what it writes on standard output (its "screen") handed down by handle.
#ifdef _WIN32
class Terminal : public ::testing::Test {
 protected:
  void start(const std::function<void(int)>& body) {
    if (const char* order = std::getenv("MOXLAR_TERMINAL"); order && *order) {
      unsigned long long rep = 0, screen = 0;
      if (std::sscanf(order, "%llu %llu", &rep, &screen) != 2) ::_exit(125);
      std::fflush(stdout);
      ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(screen));
      body(::_open_osfhandle(static_cast<intptr_t>(rep), _O_WRONLY | _O_BINARY));
      ::_exit(0);
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE repw, screenw;
    ASSERT_TRUE(::CreatePipe(&report_, &repw, &inherit, 0));
    ASSERT_TRUE(::CreatePipe(&screen_, &screenw, &inherit, 0));
    ::SetHandleInformation(report_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(screen_, HANDLE_FLAG_INHERIT, 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    wchar_t self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    testrun::Options o;
    o.program = fs::path(std::wstring(self, n)).string();
    o.args = {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    o.env["MOXLAR_TERMINAL"] = std::to_string(reinterpret_cast<uintptr_t>(repw)) + " " +
                               std::to_string(reinterpret_cast<uintptr_t>(screenw));
    pty_ = std::make_unique<testrun::PtyRun>(dir_, o);
    ::CloseHandle(repw);
    ::CloseHandle(screenw);
  }
  void TearDown() override {
    pty_.reset();
    if (report_) ::CloseHandle(report_);
    if (screen_) ::CloseHandle(screen_);
  }
  // Waits until a key read waits for a key.
  bool raw() { return testrun::wait_reading(pty_->pid()); }
  static bool ready(HANDLE h, bool* gone) {
    DWORD avail = 0;
    *gone = !::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr);
    return avail > 0;
  }
  // The next report line.
  std::string line() {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      bool gone = false;
      if (!ready(report_, &gone)) {
        if (gone) break;
        std::this_thread::yield();
        continue;
      }
      char c;
      DWORD got = 0;
      if (!::ReadFile(report_, &c, 1, &got, nullptr) || got != 1) break;
      if (c == '\n') return text;
      text += c;
    }
    return text + "<timeout>";
  }
  void type(const std::string& keys) { pty_->send(keys); }
  int status() { return pty_->wait(); }
  // What the child wrote on standard output so far.
  std::string screen() {
    std::string text;
    bool gone = false;
    while (ready(screen_, &gone)) {
      char buf[256];
      DWORD got = 0;
      if (!::ReadFile(screen_, buf, sizeof buf, &got, nullptr) || got == 0) break;
      text.append(buf, got);
    }
    return text;
  }

  testrun::TempDir dir_;
  std::unique_ptr<testrun::PtyRun> pty_;
  HANDLE report_ = nullptr, screen_ = nullptr;
};

// The console's input modes, which a key read changes and restores.
unsigned inputmodes() {
  DWORD mode = 0;
  ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode);
  return mode;
}
#else
class Terminal : public ::testing::Test {
 protected:
  void start(const std::function<void(int)>& body) {
    int rep[2];
    ASSERT_EQ(::pipe(rep), 0);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::close(rep[0]);
      body(rep[1]);
      ::_exit(0);
    }
    ::close(rep[1]);
    report_ = rep[0];
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(pid_);
    }
    if (master_ >= 0) ::close(master_);
    if (report_ >= 0) ::close(report_);
  }
  // Waits until the terminal is in raw mode, that is a key read is running.
  bool raw() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      struct termios t;
      if (::tcgetattr(master_, &t) == 0 && !(t.c_lflag & (ICANON | ECHO | ISIG))) return true;
      sched_yield();
    }
    return false;
  }
  // The next report line.
  std::string line() {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {
        report_, POLLIN, 0
      };
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(report_, &c, 1) != 1) break;
      if (c == '\n') return text;
      text += c;
    }
    return text + "<timeout>";
  }
  void type(const std::string& keys) { say(master_, keys); }
  int status() {
    int st = reap(pid_);
    pid_ = -1;
    return st;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
};

#endif

TEST_F(Terminal, KeysInRawModeAndExtendedKeys) {
  start([](int rep) {
#ifdef _WIN32
    const unsigned before = inputmodes();
#else
    struct termios before, after;
    ::tcgetattr(0, &before);
#endif
    for (;;) {
      int c = dos::getch();
      say(rep, std::to_string(c) + "\n");
      if (c == 'q') break;
    }
#ifdef _WIN32
    bool same = inputmodes() == before;
#else
    ::tcgetattr(0, &after);
    bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag;
#endif
    say(rep, same ? "restored\n" : "changed\n");
  });
  struct Row {
    const char* keys;
    std::vector<std::string> codes;
  } rows[] = {
      {"\x03", {"3"}},  // Ctrl-C is a key, not a signal
      {"a", {"97"}},
      {"\r", {"13"}},
      {"\x1b[A", {"0", "72"}},
      {"\x1b[B", {"0", "80"}},
      {"\x1b[D", {"0", "75"}},
      {"\x1b[C", {"0", "77"}},
      {"\x1bOH", {"0", "71"}},
      {"\x1b[F", {"0", "79"}},
      {"\x1b[5~", {"0", "73"}},
      {"\x1b[6~", {"0", "81"}},
      {"\x1b[2~", {"0", "82"}},
      {"\x1b[3~", {"0", "83"}},
      {"\x1bOP", {"0", "59"}},
      {"\x1b[12~", {"0", "60"}},
      {"\x1b[21~", {"0", "68"}},
      {"\x1b[[A", {"0", "59"}},
      {"\x1b", {"27"}},  // a lone Escape
      {"q", {"113"}},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(raw()) << row.keys + 1;
    type(row.keys);
    for (const std::string& code : row.codes) EXPECT_EQ(line(), code) << row.keys + 1;
  }
  EXPECT_EQ(line(), "restored");
  EXPECT_EQ(status(), 0);
}

TEST_F(Terminal, EchoAndWaitingKeys) {
  start([](int rep) {
    say(rep, std::string(dos::kbhit() ? "hit" : "none") + "\n");
    while (!dos::kbhit()) sched_yield();
    say(rep, "hit\n");
    say(rep, std::to_string(dos::getch()) + "\n");
    say(rep, std::to_string(dos::getche()) + "\n");
  });
  EXPECT_EQ(line(), "none");
  type("z");  // typed while the terminal edits lines: kbhit still sees it
  EXPECT_EQ(line(), "hit");
  EXPECT_EQ(line(), "122");
  ASSERT_TRUE(raw());
  type("w");  // the terminal does not echo in raw mode: getche does
  EXPECT_EQ(line(), "119");
  EXPECT_EQ(status(), 0);
#ifdef _WIN32
  std::string screen = Terminal::screen();
#else
  std::string screen;
  char buf[256];
  struct pollfd p {
    master_, POLLIN, 0
  };
  while (::poll(&p, 1, 0) > 0) {
    ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) break;
    screen.append(buf, size_t(r));
  }
#endif
  EXPECT_NE(screen.find('w'), std::string::npos) << screen;
}

}  // namespace
