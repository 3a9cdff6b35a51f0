// Ctrl-Break for real: SIGINT sent while the program is blocked writing to
// a FIFO that the test controls. The program's output FIFO fills up, the
// test sees the program blocked in that write, breaks it, and drains.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "maint_fixture.h"

using namespace maintfx;
using omfb::Bytes;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(60);

// The program running in the background, standard output and error going
// to files of their own directory, so that it can never block on them.
class Child {
 public:
  Child(const testrun::TempDir& cwd, const std::vector<std::string>& args)
      : out_(logs_.file("out")), err_(logs_.file("err")) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.path().c_str()) != 0) _exit(126);
      int in = open("/dev/null", O_RDONLY);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      signal(SIGINT, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(testrun::binary()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      char path[] = "PATH=/usr/bin:/bin";
      char* envp[] = {path, nullptr};
      execve(testrun::binary(), argv.data(), envp);
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // True once the process has ended (and records its exit status).
  bool ended() {
    if (status_ >= 0) return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  int wait() {
    auto until = Clock::now() + DEADLINE;
    while (!ended()) {
      if (Clock::now() > until) {
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
  }
  std::string err() const { return logs_.readtext("err"); }

  // Waits until the process sleeps in a write to a full pipe.
  bool blockedinwrite() {
    auto until = Clock::now() + DEADLINE;
    std::string proc = "/proc/" + std::to_string(pid_);
    while (Clock::now() < until) {
      if (ended()) return false;
      // pipe_write, or anon_pipe_write on newer kernels.
      std::string wchan = readproc(proc + "/wchan");
      if (wchan.find("pipe_write") != std::string::npos) return true;
#if defined(__x86_64__)
      // Where the kernel hides wait channels: sleeping in write(2).
      if (wchan == "0" && readproc(proc + "/syscall").rfind("1 ", 0) == 0 &&
          procstate(proc) == 'S')
        return true;
#endif
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  static char procstate(const std::string& proc) {
    std::string stat = readproc(proc + "/stat");
    size_t at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
  }
  static std::string readproc(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testrun::TempDir logs_;
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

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

  Child child(dir, c.args);
  ASSERT_TRUE(child.blockedinwrite()) << child.err();
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  drain(fd);
  close(fd);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.err(),
            "\nmoxlar: user requested abort!\n"
            "moxlar: update cancelled\n");
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB"}));
}

INSTANTIATE_TEST_SUITE_P(Table, BreakRebuild,
                         ::testing::Values(BreakCase{{"LIB", "-nothere"}, "LIB.$$$"},
                                           BreakCase{{"LIB", "-nothere,", "NUL,", "NEW"},
                                                     "NEW.LIB"},
                                           BreakCase{{"LIB", "/MS"}, "LIB.$$$"},
                                           BreakCase{{"LIB", "/MS:512,", "NUL,", "NEW"},
                                                     "NEW.LIB"}));

TEST(BreakAfterExtraction, IsIgnoredAndTheRebuildCompletes) {
  testrun::TempDir dir;
  std::vector<Bytes> mods = bigmodules();
  Bytes lib = omfb::moxlib(mods);
  dir.write("LIB.LIB", lib);
  ASSERT_EQ(mkfifo(dir.file("NEW.LIB").c_str(), 0644), 0);
  int fd = open(dir.file("NEW.LIB").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // A move: the extraction ends first, and from then on breaks are ignored.
  Child child(dir, {"LIB", "-*m03,", "NUL,", "NEW"});
  ASSERT_TRUE(child.blockedinwrite()) << child.err();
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
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.err(), "");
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

  Child child(dir, {"LIB", "*a", "-*b", "*c"});
  ASSERT_TRUE(child.blockedinwrite()) << child.err();
  ASSERT_EQ(kill(child.pid(), SIGINT), 0);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.err(), "\nmoxlar: user requested abort!\n");
  EXPECT_EQ(dir.read("A.OBJ"), A);
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.OBJ", "LIB.LIB"}));
}

}  // namespace
