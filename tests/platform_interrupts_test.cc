// The DOS service layer on the host: Ctrl-Break and critical errors.
// What ends the process runs in a forked child, which writes what it saw
// to a report pipe.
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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/breaks.h"
#include "support/omf_builder.h"
#include "support/platform_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

namespace fs = std::filesystem;

using namespace platfx;

// ---- Ctrl-Break -------------------------------------------------------------

struct Jump {};
int g_calls;
dos::BreakAnswer g_answer;

dos::BreakAnswer counting() {
  ++g_calls;
  return g_answer;
}

dos::BreakAnswer throwing() {
  ++g_calls;
  throw Jump{};
}

TEST_F(Platform, BreakIsNoticedAtTheNextServiceCall) {
  put("IN.BIN", std::string(100, 'i'));
  dos::setbreak(counting);
  g_answer = dos::BreakAnswer::Resume;
  g_calls = 0;
  dos::Stream* s = dos::fopen("IN.BIN", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getc(), 'i');
  testrun::raisebreak();
  EXPECT_EQ(g_calls, 0);      // only the flag is set
  EXPECT_EQ(s->getc(), 'i');  // even on the buffered path
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(s->tell(), 2);
  // Each kind of service notices it.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"tell", [&] { s->tell(); }},
      {"seek", [&] { s->seek(0, SEEK_SET); }},
      {"read",
       [&] {
         char b[4];
         s->read(b, 1, 4);
       }},
      {"fopen", [] { dos::fclose(dos::fopen("NUL", "wb")); }},
      {"kbhit", [] { dos::kbhit(); }},
      {"remove", [] { dos::remove("NONE.TXT"); }},
      {"err", [] { dos::err()->puts(""); }},
  };
  for (const auto& [name, call] : calls) {
    g_calls = 0;
    testrun::raisebreak();
    call();
    EXPECT_EQ(g_calls, 1) << name;
  }
  dos::fclose(s);
}

TEST_F(Platform, ThrowingHandlerLeavesStreamsUsable) {
  dos::Stream* s = dos::fopen("OUT.BIN", "wb");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->write("abc", 1, 3), 3u);
  dos::setbreak(throwing);
  g_calls = 0;
  testrun::raisebreak();
  EXPECT_THROW(s->write("def", 1, 3), Jump);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(s->write("ghi", 1, 3), 3u);  // the break was consumed
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("OUT.BIN")), "abcghi");
}

TEST_F(Platform, TerminateEndsAtOnceWithoutFlushing) {
  Outcome o = inchild([](int) {
    dos::setbreak([] { return dos::BreakAnswer::Terminate; });
    dos::Stream* s = dos::fopen("LOST.TXT", "wt");
    s->puts("buffered");
    testrun::raisebreak();
    s->puts(" more");
    dos::exit(7);
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(slurp(path("LOST.TXT")), "");
}

// A break while the program waits in a read: the read is interrupted, the
// handler runs, and a resumed read goes on waiting for its data.
TEST_F(Platform, BreakInterruptsABlockedRead) {
  POSIX_ONLY("FIFOs and POSIX signals");
  ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0600), 0);
  for (int jump = 0; jump < 2; ++jump) {
    int writer = -1;
    int rep[2];
    ASSERT_EQ(::pipe(rep), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(rep[0]);
      static int report;
      report = rep[1];
      dos::setbreak(jump ? +[]() -> dos::BreakAnswer {
        say(report, "break\n");
        throw Jump{};
      }
                         : +[]() {
                             say(report, "break\n");
                             return dos::BreakAnswer::Resume;
                           });
      dos::Stream* s = dos::fopen("PIPE", "rb");
      try {
        int c = s->getc();
        say(report, "read " + std::to_string(c) + "\n");
      } catch (const Jump&) {
        say(report, "jumped\n");
      }
      say(report, "close " + std::to_string(dos::fclose(s)) + "\n");
      ::_exit(0);
    }
    ::close(rep[1]);
    writer = ::open(path("PIPE").c_str(), O_WRONLY);  // waits for the child's open
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(blockedinread(pid));
    ::kill(pid, SIGINT);
    std::string got = until(rep[0], "break\n");
    EXPECT_EQ(got, "break\n") << "the handler ran only after the read ended";
    if (!jump) say(writer, "x");
    ::close(writer);
    got += drain(rep[0]);
    ::close(rep[0]);
    EXPECT_EQ(reap(pid), 0);
    EXPECT_EQ(got, jump ? "break\njumped\nclose 0\n" : "break\nread 120\nclose 0\n");
  }
}

// ---- Critical errors ---------------------------------------------------------

dos::CritHandler reporter = [](const dos::CritError& e) {
  std::string text = e.disk ? "disk " + std::to_string(e.drive) : "device";
  ::write(1, text.data(), text.size());
};

// On Windows the host's devices are named in its device space (\\.\),
// where a missing one cannot be opened; Windows has no device that opens
// and fails every write, as /dev/full does.
TEST_F(Platform, DeviceFailuresAreCritical) {
  struct Row {
    const char* name;
    const char* env;
    const char* value;
  } rows[] = {
#ifdef _WIN32
      {"PRN", "MOXLAR_PRN", "\\\\.\\moxlar-no-such-printer"},  // cannot open
      {"COM2", "MOXLAR_AUX", "\\\\.\\moxlar-no-such-port"},
#else
      {"PRN", "MOXLAR_PRN", "/dev/moxlar-no-such-printer"},  // cannot open
      {"LPT2.LST", "MOXLAR_PRN", "/dev/full"},               // cannot write
      {"COM2", "MOXLAR_AUX", "/dev/moxlar-no-such-port"},
#endif
  };
  for (const Row& row : rows) {
    for (int installed = 0; installed < 2; ++installed) {
      Outcome o = inchild([&](int rep) {
        ::setenv(row.env, row.value, 1);
        if (installed) dos::setcrit(reporter);
        dos::Stream* s = dos::fopen(row.name, "wt");
        if (s) s->puts("text");
        dos::exit(0);
        say(rep, "survived");
      });
      EXPECT_EQ(o.status, 2) << row.name;
      EXPECT_EQ(o.out, installed ? "device" : "") << row.name;
      if (std::strstr(row.value, "no-such")) {
        EXPECT_FALSE(fs::exists(row.value));
      }
    }
  }
}

TEST_F(Platform, WritingToAReadOnlyDiskIsCritical) {
  POSIX_ONLY("fork and a read-only bind mount");
  mkdir("Ro");
  put("Ro/OLD.TXT", "old");
  const std::string ro = path("Ro");
  Outcome o = inchild([&](int rep) {
    // A private read-only mount of the directory, seen by this child only.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      say(rep, "no mount");
      return;
    }
    ::setenv("MOXLAR_DRIVE_E", ro.c_str(), 1);
    dos::setcrit(reporter);
    say(rep, readdos("E:\\OLD.TXT"));  // reading is fine
    dos::fopen("E:\\NEW.TXT", "wb");
    say(rep, "survived");
  });
  if (o.report == "no mount") GTEST_SKIP() << "cannot mount a read-only directory here";
  EXPECT_EQ(o.report, "old");
  EXPECT_EQ(o.out, "disk 4");
  EXPECT_EQ(o.status, 2);
}

}  // namespace
