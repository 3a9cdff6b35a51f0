// The DOS service layer on the host: buffered streams on files and
// devices, full disks and the end of a run.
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
#include "support/omf_builder.h"
#include "support/platform_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

namespace fs = std::filesystem;

using namespace platfx;

// ---- Streams ------------------------------------------------------------

// A text stream reads a CR LF pair as "\n" on Windows (astext) and passes
// it through on POSIX hosts.
TEST_F(Platform, TextReadingEndsAtControlZ) {
  const std::string big(70000, 'a');
  struct Row {
    std::string bytes;
    const char* mode;
    std::string read;
  } rows[] = {
      {"AB\r\nC\x1a"
       "DEF",
       "rt", testrun::astext("AB\r\nC")},
      {"AB\r\nC\x1a"
       "DEF",
       "rb",
       "AB\r\nC\x1a"
       "DEF"},
      {"\x1a"
       "after",
       "rt", ""},
      {big + "\x1a"
             "tail",
       "rt", big},  // past the first buffer's end
      {"no end mark\n", "rt", "no end mark\n"},
  };
  for (const Row& row : rows) {
    put("T.TXT", row.bytes);
    EXPECT_EQ(readdos("T.TXT", row.mode), row.read) << row.mode << " " << row.read.size();
    dos::Stream* s = dos::fopen("T.TXT", row.mode);
    ASSERT_NE(s, nullptr);
    std::string block(row.bytes.size() + 10, '\0');
    block.resize(s->read(block.data(), 1, block.size()));
    EXPECT_EQ(block, row.read);
    EXPECT_TRUE(s->eof());
    EXPECT_FALSE(s->error());
    EXPECT_EQ(s->getc(), -1);
    dos::fclose(s);
  }
}

TEST_F(Platform, EndOfFileAndErrorAreSeparate) {
  put("F.BIN", "xy");
  dos::Stream* s = dos::fopen("F.BIN", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getc(), 'x');
  EXPECT_EQ(s->getc(), 'y');
  EXPECT_FALSE(s->eof());
  EXPECT_EQ(s->getc(), -1);
  EXPECT_TRUE(s->eof());
  EXPECT_FALSE(s->error());
  EXPECT_EQ(s->write("z", 1, 1), 0u);  // opened for reading only
  EXPECT_TRUE(s->error());
  s->rewind();
  EXPECT_FALSE(s->eof());
  EXPECT_FALSE(s->error());
  EXPECT_EQ(s->getc(), 'x');
  EXPECT_EQ(dos::fclose(s), 0);

  s = dos::fopen("G.BIN", "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getc(), -1);  // opened for writing only
  EXPECT_TRUE(s->error());
  EXPECT_FALSE(s->eof());
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(dos::fopen("MISSING.BIN", "rb"), nullptr);
  EXPECT_STREQ(dos::lasterror(), std::strerror(ENOENT));
  EXPECT_EQ(dos::fopen("F.BIN", "q"), nullptr);
}

TEST_F(Platform, SeekTellAndRewindAcrossBuffers) {
  std::string pattern(200000, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 7 % 251);
  dos::Stream* s = dos::fopen("P.BIN", "w+b");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->write(pattern.data(), 1000, 200), 200u);
  EXPECT_EQ(s->tell(), 200000);
  struct Step {
    long offset;
    int whence;
    long at;  // expected position afterwards
  } steps[] = {
      // Each getc moves one further, so relative seeks start there.
      {10, SEEK_SET, 10},     {100000, SEEK_CUR, 100011}, {-5, SEEK_CUR, 100007},
      {-1, SEEK_END, 199999}, {65535, SEEK_SET, 65535},   {0, SEEK_CUR, 65536},
      {-65535, SEEK_CUR, 2},  {150000, SEEK_SET, 150000},
  };
  for (const Step& st : steps) {
    ASSERT_EQ(s->seek(st.offset, st.whence), 0) << st.at;
    EXPECT_EQ(s->tell(), st.at);
    EXPECT_EQ(s->getc(), (unsigned char)pattern[size_t(st.at)]) << st.at;
    EXPECT_EQ(s->tell(), st.at + 1);
  }
  EXPECT_EQ(s->seek(-1, SEEK_SET), -1);
  EXPECT_EQ(s->tell(), 150001);
  // A block read across the buffer's end, then end of file.
  ASSERT_EQ(s->seek(-70000, SEEK_END), 0);
  std::string block(80000, '\0');
  EXPECT_EQ(s->read(block.data(), 1000, 80), 70u);
  EXPECT_EQ(block.substr(0, 70000), pattern.substr(130000));
  EXPECT_TRUE(s->eof());
  ASSERT_EQ(s->seek(0, SEEK_END), 0);
  EXPECT_FALSE(s->eof());
  // Writing in the middle after reading, then reading what was written.
  ASSERT_EQ(s->seek(5, SEEK_SET), 0);
  EXPECT_EQ(s->getc(), (unsigned char)pattern[5]);
  EXPECT_EQ(s->write("HELLO", 5, 1), 1u);
  EXPECT_EQ(s->tell(), 11);
  EXPECT_EQ(s->getc(), (unsigned char)pattern[11]);
  s->rewind();
  EXPECT_EQ(s->tell(), 0);
  EXPECT_EQ(dos::fclose(s), 0);
  pattern.replace(6, 5, "HELLO");
  EXPECT_EQ(slurp(path("P.BIN")), pattern);
}

TEST_F(Platform, AppendWritesAtTheEnd) {
  put("A.LIB", "head");
  dos::Stream* s = dos::fopen("A.LIB", "ab");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tell(), 4);
  EXPECT_EQ(s->puts("-tail"), 0);
  EXPECT_EQ(s->printf("%d%s", 42, "!"), 3);
  EXPECT_EQ(s->tell(), 12);
  EXPECT_EQ(s->rawwrite("+raw", 4), 4);  // straight to the file, behind the buffer
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("A.LIB")), "head+raw-tail42!");
  EXPECT_EQ(readdos("A.LIB"), "head+raw-tail42!");
}

TEST_F(Platform, PrintfOfLongText) {
  const std::string text(3000, 'p');
  dos::Stream* s = dos::fopen("L.TXT", "wt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->printf("<%s>", text.c_str()), 3002);
  EXPECT_EQ(s->status(), 0);
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("L.TXT")), "<" + text + ">");
}

TEST_F(Platform, FullDiskIsAnOrdinaryFailure) {
  const std::string dir = root_;
  Outcome o = inchild(
      [&](int rep) {
        struct rlimit lim {
          1000, 1000
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        dos::setcrit([](const dos::CritError&) { ::write(1, "critical", 8); });
        std::string block(4096, 'b');
        dos::Stream* s = dos::fopen("BUF.BIN", "wb");
        size_t n = 0;
        while (n < 100 && s->write(block.data(), 1, block.size()) == block.size()) ++n;
        say(rep, "buffered " + std::to_string(n < 100) + std::to_string(s->error()) + "\n");
        say(rep, "close " + std::to_string(dos::fclose(s)) + "\n");
        s = dos::fopen("TWO.BIN", "wb");
        say(rep, "pending " + std::to_string(s->write(block.data(), 2, 1000)));
        say(rep, " close " + std::to_string(dos::fclose(s)) + "\n");
        s = dos::fopen("RAW.BIN", "wb");
        say(rep, "raw " + std::to_string(s->rawwrite(block.data(), block.size())));
        say(rep, " " + std::to_string(s->rawwrite(block.data(), block.size())) + "\n");
        dos::fclose(s);
      },
      "", nullptr, true);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.report, "buffered 11\nclose 0\npending 1000 close -1\nraw 1000 -1\n");
  EXPECT_EQ(fs::file_size(dir + "/BUF.BIN"), 1000u);
  EXPECT_EQ(fs::file_size(dir + "/TWO.BIN"), 1000u);
  EXPECT_EQ(fs::file_size(dir + "/RAW.BIN"), 1000u);
}

// A file that is only written takes a larger buffer once it has grown past
// a few ordinary ones: every byte still arrives in order, the position
// counts each one, and a limit met after the change fails the write as
// before, with exactly what fitted on the disk.
TEST_F(Platform, LongWrittenFilesKeepEveryByteAndFailAtTheLimit) {
  std::string pattern(3000017, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 13 % 253);
  const size_t piece = 7777;  // cuts across every buffer's end
  dos::Stream* s = dos::fopen("LONG.BIN", "wb");
  ASSERT_NE(s, nullptr);
  for (size_t at = 0; at < pattern.size(); at += piece) {
    const size_t n = std::min(piece, pattern.size() - at);
    ASSERT_EQ(s->write(pattern.data() + at, 1, n), n) << at;
    ASSERT_EQ(s->tell(), long(at + n));
  }
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("LONG.BIN")), pattern);

  const std::string dir = root_;
  const rlim_t limit = 2000000;
  Outcome o = inchild(
      [&](int rep) {
        struct rlimit lim {
          limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        dos::Stream* f = dos::fopen("FULL.BIN", "wb");
        size_t at = 0;
        while (at < pattern.size() && !f->error()) {
          const size_t n = std::min(piece, pattern.size() - at);
          if (f->write(pattern.data() + at, 1, n) != n) break;
          at += n;
        }
        const bool failed = f->error();
        say(rep, "failed " + std::to_string(failed) + " close " + std::to_string(dos::fclose(f)));
      },
      "", nullptr, true);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.report, "failed 1 close 0");
  EXPECT_EQ(slurp(dir + "/FULL.BIN"), pattern.substr(0, limit));
}

// The same through the program, started the way a shell with a file size
// limit starts it (the signal at its default): the rebuild reports the
// failed write and cancels instead of being killed halfway.
TEST(PlatformRun, FileSizeLimitIsAFailedWriteNotASignal) {
  POSIX_ONLY("a POSIX shell and a file size limit");
  using omfb::operator+;
  testrun::TempDir dir;
  // The kept module is larger than the limit of 8 blocks (4096 bytes or more).
  const omfb::Bytes big =
      omfb::theadr("B") + omfb::record(0xA0, omfb::Bytes(30000, 0x90)) + omfb::modend();
  const omfb::Bytes lib = omfb::moxlib({omfb::module({"A", {"a1"}, 16, ""}), big});
  dir.write("LIB.LIB", lib);
  testrun::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "ulimit -f 8 && exec \"$0\" LIB -A", testrun::binary()};
  o.no_input = true;
  testrun::Result r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("moxlar: update cancelled\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"LIB.LIB"});
}

// The other end, _exit as after a break's terminate answer, loses what is
// still buffered.
TEST_F(Platform, ExitFlushesAndQuitDoesNot) {
  for (int quit = 0; quit < 2; ++quit) {
    Outcome o = inchild([&](int) {
      dos::Stream* s = dos::fopen("KEPT.TXT", "wt");
      s->puts("buffered");
      dos::Stream* con = dos::fopen("CON", "wt");
      con->puts("listed");
      if (quit) ::_exit(4);
      dos::exit(3);
    });
    EXPECT_EQ(o.status, quit ? 4 : 3);
    EXPECT_EQ(slurp(path("KEPT.TXT")), quit ? "" : "buffered");
    EXPECT_EQ(o.out, quit ? "" : "listed");
  }
}

}  // namespace
