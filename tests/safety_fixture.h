// Shared helpers of the tests that try to lose a library: the program run
// in the background with its end told apart (an exit status, or death by a
// signal), runs under strace with faults or signals injected at chosen
// system calls, FIFOs that hold the program at a known point, and large
// libraries that no pipe can hold at once.
#pragma once

#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "maint_fixture.h"
#include "support/posixcompat.h"

namespace safefx {

using maintfx::Bytes;
using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(60);

// How a process ended.
struct Ended {
  bool signaled = false;  // killed by a signal (code is its number)
  int code = -1;          // exit status, or the signal
  bool operator==(const Ended&) const = default;
};
inline Ended exited(int status) { return {false, status}; }
inline Ended killedby(int sig) { return {true, sig}; }

inline std::ostream& operator<<(std::ostream& os, const Ended& e) {
  return os << (e.signaled ? "killed by signal " : "exit status ") << e.code;
}

// A program (the built one unless argv names another) started in the
// background in cwd, standard input empty, standard output and error going
// to files of its own, so that it never blocks on them. Signals listed in
// ignored are ignored from the start, as nohup does.
class Proc {
 public:
  Proc(const testrun::TempDir& cwd, const std::vector<std::string>& args,
       const std::vector<int>& ignored = {}, const std::string& program = "")
      : out_(logs_.file("out")), err_(logs_.file("err")) {
    std::vector<std::string> argv;
    argv.push_back(program.empty() ? testrun::binary() : program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    std::string path = "PATH=/usr/local/bin:/usr/bin:/bin";
    // A sanitized build's leak check cannot work under strace.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    std::vector<char*> envp{path.data(), asan.data(), nullptr};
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
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
      for (int sig : ignored) signal(sig, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(ptrs[0], ptrs.data(), envp.data());
      _exit(127);
    }
  }
  ~Proc() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  pid_t pid() const { return pid_; }
  bool ended() {
    if (done_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    end_ = WIFSIGNALED(st) ? killedby(WTERMSIG(st)) : exited(WEXITSTATUS(st));
    done_ = true;
    return true;
  }
  // Waits for the end (the state, not a time: the deadline only stops a
  // hung run from hanging the test).
  Ended wait() {
    auto until = Clock::now() + DEADLINE;
    while (!ended()) {
      if (Clock::now() > until) {
        ADD_FAILURE() << "the program did not end";
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return end_;
  }
  std::string out() const { return logs_.readtext("out"); }
  std::string err() const { return logs_.readtext("err"); }

 private:
  testrun::TempDir logs_;
  std::string out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
  Ended end_;
};

// True when strace can trace a child here (it is installed and ptrace is
// allowed).
inline bool havestrace() {
#ifdef _WIN32
  return false;
#else
  static const bool ok = [] {
    if (access("/usr/bin/strace", X_OK) != 0) return false;
    testrun::TempDir d;
    testrun::Options o;
    o.program = "/usr/bin/strace";
    o.args = {"-o", "/dev/null", "/bin/true"};
    return testrun::run(d, o).status == 0;
  }();
  return ok;
#endif
}

// True when faults can be injected into the program's calls: by strace on
// POSIX, by the test as the program's debugger on Windows.
inline bool caninject() {
#ifdef _WIN32
  return true;
#else
  return havestrace();
#endif
}

// Options that run the program under strace with the given strace
// arguments (injections), its own trace written to log ("/dev/null": none).
// On Windows the same injections are made at the API calls that stand for
// those system calls (support/faults.h), and the traced ones are written
// to log in strace's form.
inline testrun::Options traced(const std::vector<std::string>& strace,
                               const std::vector<std::string>& args,
                               const std::string& log = "/dev/null") {
  testrun::Options o;
#ifdef _WIN32
  if (log != "/dev/null") o.calllog = log;
  o.faults = testrun::faultsof(strace);
  o.args = args;
  o.no_input = true;
  return o;
#else
  o.program = "/usr/bin/strace";
  o.args = {"-f", "-qq", "-o", log};
  o.args.insert(o.args.end(), strace.begin(), strace.end());
  o.args.push_back(testrun::binary());
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.no_input = true;
  // A sanitized build's leak check cannot work under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] =
      std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  return o;
#endif
}

// A run stopped where its strace arguments inject SIGSTOP (on Windows:
// held at the call that stands for it) until the test resumes it.
class StoppedRun {
 public:
  StoppedRun(const testrun::TempDir& dir, const std::vector<std::string>& strace,
             const std::vector<std::string>& args)
      : run_(dir, traced(strace, args, logfile())) {}
  // Waits until the program is stopped there: false when it never is.
  bool stopped() {
#ifdef _WIN32
    return run_.held();
#else
    pid_ = stoppedin(log_);
    return pid_ > 0;
#endif
  }
  bool resume() {
#ifdef _WIN32
    run_.release();
    return true;
#else
    return ::kill(pid_, SIGCONT) == 0;
#endif
  }
  testrun::Result wait() { return run_.wait(); }

 private:
#ifdef _WIN32
  std::string logfile() { return "/dev/null"; }
#else
  std::string logfile() { return log_ = logs_.file("trace"); }
  // The process that strace reports stopped by SIGSTOP in its log, once it
  // does; -1 when the deadline passes first.
  static pid_t stoppedin(const std::string& log) {
    auto until = Clock::now() + DEADLINE;
    while (Clock::now() < until) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);)
        if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) return std::stoi(line);
      usleep(1000);
    }
    return -1;
  }
  testrun::TempDir logs_;
  std::string log_;
  pid_t pid_ = -1;
#endif
  testrun::Child run_;
};

// Another run's new library in place of the one at to: renamed over it,
// or on Windows, where no file open in another process (as the library is
// in the program) can be renamed over, written over it in place. 0 or -1.
inline int replacename(const std::string& from, const std::string& to) {
#ifdef _WIN32
  FILE* in = ::_wfopen(widename(from.c_str()).c_str(), L"rb");
  HANDLE out = ::CreateFileW(widename(to.c_str()).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             TRUNCATE_EXISTING, 0, nullptr);
  bool ok = in != nullptr && out != INVALID_HANDLE_VALUE;
  char buf[65536];
  for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
    DWORD put = 0;
    ok = ::WriteFile(out, buf, DWORD(n), &put, nullptr) && put == n;
  }
  if (in) std::fclose(in);
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  return ok && ::DeleteFileW(widename(from.c_str()).c_str()) ? 0 : -1;
#else
  return ::rename(from.c_str(), to.c_str());
#endif
}

// The system's text for a write past Options::fsize_limit: EFBIG's on
// POSIX; on Windows, where the limit is a full disk, ENOSPC's.
#ifdef _WIN32
inline const std::string PASTLIMIT = "No space left on device";
#else
inline const std::string PASTLIMIT = "File too large";
#endif

// Small modules of the safety tests; B's larger segment tells it apart.
inline const Bytes A = maintfx::mod("A", {"a1"});
inline const Bytes B = maintfx::mod("B", {"b1"}, 100);
inline const Bytes C = maintfx::mod("C", {"c1"});

// An update in place ("LIB -c") of a library of A, B and C, run under
// strace with faults or signals injected; skipped where strace cannot trace.
class TracedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!caninject()) GTEST_SKIP() << "strace cannot trace here";
    dir.write("LIB.LIB", lib);
  }
  // The library as it was and no backup, for the next case of a table.
  void fresh() {
    dir.write("LIB.LIB", lib);
    unlink(dir.file("LIB.BAK").c_str());
  }
  std::string temp() const { return dir.file("LIB.$$$"); }
  testrun::TempDir dir;
  const Bytes lib = omfb::moxlib({A, B, C});
  const Bytes updated = omfb::moxlib({A, B});  // after "-c"
};

// A library larger than any stream buffer plus a pipe's own buffer, so a
// run writing it into a FIFO that nobody reads blocks in a write; with
// records 2 each module alone is more than a pipe holds.
inline std::vector<Bytes> bigmodules(int records = 1) {
  std::vector<Bytes> mods;
  for (int i = 0; i < 70; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "M%02d", i);
    mods.push_back(maintfx::bigmod(name, records, 60000));
  }
  return mods;
}

// Reads the FIFO until its last writer has closed it.
inline Bytes drain(int fd) {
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

// Opens the FIFO for writing once the program has opened it for reading
// (a writer's open without a reader fails, and is tried again), or -1.
inline int openwriter(const std::string& fifo, pid_t pid) {
  if (!testrun::wait_blocked(pid, "wait_for_partner")) return -1;
  auto until = Clock::now() + DEADLINE;
  while (Clock::now() < until) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    std::this_thread::yield();
  }
  return -1;
}

inline mode_t modeof(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace safefx
