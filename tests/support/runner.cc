// Runs the built program from outside, as a user's shell would: fork and
// exec with a minimal environment, pipes (or a pseudo-terminal) for the
// standard streams, and output read with poll so neither stream can block
// the other.
#include "support/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testrun {

namespace {

using Clock = std::chrono::steady_clock;

// A write to a pipe whose reader has ended must fail with EPIPE in the test
// process, not kill it.
void ignore_sigpipe() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// A resource limit, soft and hard alike; none when value is negative.
void setlimit(int resource, long value) {
  if (value < 0) return;
  rlimit rl{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &rl);
}

// Argument and environment vectors built before the fork, so the child only
// makes system calls between fork and exec.
struct Launch {
  std::string program;
  std::string cwd;
  std::vector<std::string> argstore, envstore;
  std::vector<char*> argv, envp;
  long fsize_limit;
  long nofile_limit;

  Launch(const TempDir& dir, const Options& o)
      : program(o.program.empty() ? binary() : o.program),
        cwd(o.cwd.empty() ? dir.path() : o.cwd),
        fsize_limit(o.fsize_limit),
        nofile_limit(o.nofile_limit) {
    argstore.push_back(program);
    argstore.insert(argstore.end(), o.args.begin(), o.args.end());
    std::map<std::string, std::string> env;
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
    const char* home = std::getenv("HOME");
    env["HOME"] = home ? home : "/";
    // Sanitizer settings pass through so a sanitized build reports alike.
    for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(k)) env[k] = v;
    for (const auto& [k, v] : o.env) env[k] = v;
    for (const auto& [k, v] : env) envstore.push_back(k + "=" + v);
    for (auto& s : argstore) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envstore) envp.push_back(s.data());
    envp.push_back(nullptr);
  }

  // In the child: signals and limits as a fresh shell gives them, then exec.
  [[noreturn]] void exec() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, fsize_limit >= 0 ? SIG_IGN : SIG_DFL);
    setlimit(RLIMIT_FSIZE, fsize_limit);
    setlimit(RLIMIT_NOFILE, nofile_limit);
    if (chdir(cwd.c_str()) != 0) {
      static const char msg[] = "testrun: chdir failed\n";
      (void)!write(2, msg, sizeof msg - 1);
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    static const char msg[] = "testrun: exec failed\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(127);
  }
};

void closefd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there; false at end of file or on an error other than EINTR.
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // 0: end of file; EIO: pseudo-terminal closed
  }
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// What /proc shows of a process: its state letter ('\0' when it is gone),
// the number of the system call it sleeps in ("" when unknown), and its
// wait channel.
struct Look {
  char state = '\0';
  std::string syscall;
  std::string wchan;
};

Look look(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Look l;
  std::string stat = slurp(proc + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return l;
  l.state = stat[paren + 2];
  std::istringstream(slurp(proc + "/syscall")) >> l.syscall;
  l.wchan = slurp(proc + "/wchan");
  return l;
}

bool gone(const Look& l) { return l.state == '\0' || l.state == 'Z' || l.state == 'X'; }

// Polls the process until at(look) holds; false when it ends or timeout
// passes first.
template <typename At>
bool wait_until(pid_t pid, std::chrono::seconds timeout, At at) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    Look l = look(pid);
    if (gone(l)) return false;
    if (at(l)) return true;
    if (Clock::now() >= deadline) return false;
    // A short pause between looks at the process's state; what is awaited
    // is that state, not a length of time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool is_syscall(const Look& l, long number) { return l.syscall == std::to_string(number); }

}  // namespace

const std::string& scratchroot() {
  static const std::string root = [] {
    const char* t = std::getenv("MOXLAR_TEST_TMP");
    return std::string(t && *t ? t : "/tmp");
  }();
  return root;
}

std::string dosname(const std::string& hostpath) {
  std::string s = "C:";
  for (char c : hostpath)
    s += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ended(pid_t pid) { return gone(look(pid)); }

std::vector<std::string> listdir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  // A point in the path, as in a project directory such as ~/proj-1.0: the
  // program must treat it as part of a directory name, never as an
  // extension.
  std::string tmpl = scratchroot() + "/moxlar.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
  path_ = tmpl.c_str();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

void TempDir::write(const std::string& name, const std::string& text) const {
  write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A block at a time: a debug build is slow at it byte by byte, and some
// tests read libraries of megabytes.
std::vector<uint8_t> TempDir::read(const std::string& name) const {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(file(name).c_str(), "rb");
  if (!f) return b;
  uint8_t buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

std::string TempDir::readtext(const std::string& name) const {
  auto b = read(name);
  return std::string(b.begin(), b.end());
}

bool TempDir::exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(file(name), ec));
}

std::vector<std::string> TempDir::list() const { return listdir(path_); }

// ---------------------------------------------------------------- run

const char* binary() { return MOXLAR_BIN; }

Child::Child(const TempDir& dir, const Options& opts) : input_(opts.input), timeout_(opts.timeout) {
  // Here strace injects them (tests/safety_fixture.h).
  if (!opts.faults.empty()) throw std::runtime_error("faults at API calls need Windows");
  ignore_sigpipe();
  Launch launch(dir, opts);
  int in[2] = {-1, -1}, out[2], err[2];
  if (opts.no_input) {
    in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else if (pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (in[0] < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    launch.exec();
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  set_nonblock(out_);
  set_nonblock(err_);
  // Hand over at once what the pipe takes, so a program that reads its
  // input before the test calls wait() finds it there.
  if (in_ >= 0) {
    set_nonblock(in_);
    while (!input_.empty()) {
      ssize_t n = ::write(in_, input_.data(), input_.size());
      if (n <= 0) break;
      input_.erase(0, static_cast<size_t>(n));
    }
    if (input_.empty()) closefd(in_);
  }
}

Child::~Child() {
  if (!done_ && !reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  closefd(in_);
  closefd(out_);
  closefd(err_);
}

// A stop at a call is strace's here (SIGSTOP, then SIGCONT).
bool Child::held(std::chrono::seconds) {
  ADD_FAILURE() << "a hold at an API call needs Windows";
  return false;
}
void Child::release() {}

bool Child::ended() {
  if (done_ || reaped_) return true;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
  reaped_ = true;
  result_.status = decode_status(st);
  return true;
}

Result Child::wait() {
  if (done_) return result_;
  auto deadline = Clock::now() + timeout_;
  bool killed = false;
  while (out_ >= 0 || err_ >= 0) {
    pollfd p[3];
    int n = 0;
    int iin = -1, iout = -1, ierr = -1;
    if (in_ >= 0) p[iin = n++] = {in_, POLLOUT, 0};
    if (out_ >= 0) p[iout = n++] = {out_, POLLIN, 0};
    if (err_ >= 0) p[ierr = n++] = {err_, POLLIN, 0};
    int ms = remaining_ms(deadline);
    if (ms == 0 && !killed) {
      if (!reaped_) kill(pid_, SIGKILL);
      killed = true;
      ADD_FAILURE() << "program still running after " << timeout_.count() << " s; killed";
      closefd(in_);
      continue;
    }
    int r = poll(p, static_cast<nfds_t>(n), killed ? 1000 : ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (iin >= 0 && p[iin].revents) {
      ssize_t w = ::write(in_, input_.data(), input_.size());
      if (w > 0) input_.erase(0, static_cast<size_t>(w));
      if (w < 0 && errno != EAGAIN && errno != EINTR) input_.clear();  // reader gone
      if (input_.empty()) closefd(in_);
    }
    if (iout >= 0 && p[iout].revents && !drain(out_, result_.out)) closefd(out_);
    if (ierr >= 0 && p[ierr].revents && !drain(err_, result_.err)) closefd(err_);
    if (killed && r == 0) break;  // a grandchild may hold the pipes; give up
  }
  closefd(in_);
  if (!reaped_) {
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0) {
      if (errno != EINTR) {
        st = -1;
        break;
      }
    }
    result_.status = st == -1 ? -1 : decode_status(st);
  }
  done_ = true;
  return result_;
}

bool wait_blocked(pid_t pid, const std::string& what, std::chrono::seconds timeout) {
  const bool syscall_number = !what.empty() && std::all_of(what.begin(), what.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return wait_until(pid, timeout, [&](const Look& l) {
    if (l.state != 'S' && l.state != 'D') return false;
    return syscall_number ? l.syscall == what : l.wchan.find(what) != std::string::npos;
  });
}

bool wait_reading(pid_t pid, std::chrono::seconds timeout) {
  return wait_until(pid, timeout, [](const Look& l) {
    // Merely preempted inside a call, a process is runnable, not asleep;
    // /proc shows the call only while it is blocked in it.
    if (l.state != 'S') return false;
    if (l.syscall.empty()) return true;  // not shown: nothing better to wait for
    for (long number : {long(SYS_read), long(SYS_pselect6), long(SYS_ppoll)})
      if (is_syscall(l, number)) return true;
#if defined(SYS_poll) && defined(SYS_select)
    return is_syscall(l, SYS_poll) || is_syscall(l, SYS_select);
#else
    return false;
#endif
  });
}

bool wait_writing(pid_t pid, std::chrono::seconds timeout) {
  return wait_until(pid, timeout, [](const Look& l) {
    // pipe_write, or anon_pipe_write on newer kernels.
    if (l.wchan.find("pipe_write") != std::string::npos) return true;
    // Where the kernel hides wait channels: asleep in write(2).
    return (l.wchan.empty() || l.wchan == "0") && l.state == 'S' && is_syscall(l, SYS_write);
  });
}

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }

// ---------------------------------------------------------------- PtyRun

PtyRun::PtyRun(const TempDir& dir, const Options& opts) {
  ignore_sigpipe();
  Launch launch(dir, opts);
  int errpipe[2] = {-1, -1};
  if (opts.separate_err && pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty");
  if (pid_ == 0) {
    if (errpipe[1] >= 0) dup2(errpipe[1], 2);
    launch.exec();
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  set_nonblock(master_);
  if (errpipe[1] >= 0) {
    close(errpipe[1]);
    errfd_ = errpipe[0];
    set_nonblock(errfd_);
  }
}

PtyRun::~PtyRun() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  closefd(master_);
  closefd(errfd_);
}

void PtyRun::pump(int timeout_ms) {
  pollfd p[2];
  int n = 0, im = -1, ie = -1;
  if (master_ >= 0) p[im = n++] = {master_, POLLIN, 0};
  if (errfd_ >= 0) p[ie = n++] = {errfd_, POLLIN, 0};
  if (n == 0) return;
  int r = poll(p, static_cast<nfds_t>(n), timeout_ms);
  if (r <= 0) return;
  if (im >= 0 && p[im].revents && !drain(master_, out_)) closefd(master_);
  if (ie >= 0 && p[ie].revents && !drain(errfd_, err_)) closefd(errfd_);
}

size_t PtyRun::expect(const std::string& text, size_t from, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (from <= out_.size()) {
      size_t at = out_.find(text, from);
      if (at != std::string::npos) return at + text.size();
    }
    int ms = remaining_ms(deadline);
    if (ms == 0 || (master_ < 0 && errfd_ < 0)) break;  // late, or nothing more can come
    pump(ms);
  }
  ADD_FAILURE() << "terminal output lacks \"" << text << "\" after position " << from
                << "; output so far:\n"
                << out_ << (err_.empty() ? "" : "\nstandard error so far:\n") << err_;
  return std::string::npos;
}

void PtyRun::send(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size() && master_ >= 0) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      ADD_FAILURE() << "cannot send keys to the terminal: " << strerror(errno);
      return;
    }
  }
}

int PtyRun::wait(std::chrono::seconds timeout) {
  if (reaped_) return status_;
  auto deadline = Clock::now() + timeout;
  while (master_ >= 0 || errfd_ >= 0) {
    int ms = remaining_ms(deadline);
    if (ms == 0) break;
    pump(ms);
  }
  if (master_ >= 0 || errfd_ >= 0) {
    ADD_FAILURE() << "program still running after " << timeout.count()
                  << " s; killed. Output so far:\n"
                  << out_;
    kill(pid_, SIGKILL);
  }
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) {
      st = -1;
      break;
    }
  }
  reaped_ = true;
  status_ = st == -1 ? -1 : decode_status(st);
  return status_;
}

}  // namespace testrun
