// The POSIX calls and constants that the tests' sources name, declared on
// Windows so that every test builds there. Those Windows has a counterpart
// of (environment, directories, hard links, locks) are built on it; a test that
// uses any other skips first with POSIX_ONLY, so none of them runs, and
// each fails with ENOSYS if it ever does.
#pragma once

#ifdef _WIN32

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

// Environment variables for the program's own calls, which read the
// process environment.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  ::SetEnvironmentVariableA(name, value);
  return ::_putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  ::SetEnvironmentVariableA(name, nullptr);
  return ::_putenv_s(name, "");
}

inline int mkdir(const char* path, int) { return ::mkdir(path); }

inline char* mkdtemp(char* tmpl) {
  static std::mt19937 random(std::random_device{}() ^ ::GetCurrentProcessId());
  std::string t = tmpl;
  size_t x = t.rfind("XXXXXX");
  if (x == std::string::npos) return nullptr;
  for (int tries = 0; tries < 100; ++tries) {
    for (size_t i = 0; i < 6; ++i)
      tmpl[x + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    if (::CreateDirectoryA(tmpl, nullptr)) return tmpl;
  }
  return nullptr;
}

inline std::wstring widename(const char* utf8) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  return w;
}

// A second name for a file: Windows has hard links too.
inline int link(const char* from, const char* to) {
  if (::CreateHardLinkW(widename(to).c_str(), widename(from).c_str(), nullptr)) return 0;
  errno = ::GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EPERM;
  return -1;
}

// What only POSIX has: never called (see above).
inline int posixonly() {
  errno = ENOSYS;
  return -1;
}

constexpr int O_NONBLOCK = 0, O_CLOEXEC = 0, O_NOCTTY = 0, F_GETFL = 3, F_SETFL = 4;
constexpr int SIGKILL = 9, SIGHUP = 1, SIGPIPE = 13, SIGSTOP = 19, SIGCONT = 18;
constexpr int WNOHANG = 1, POLLIN = 1, POLLHUP = 16, AF_UNIX = 1, SOCK_STREAM = 1;
constexpr long SYS_read = 0, SYS_write = 1, SYS_openat = 257;
using rlim_t = unsigned long long;
struct rlimit {
  rlim_t rlim_cur, rlim_max;
};
constexpr int RLIMIT_FSIZE = 1, RLIMIT_NOFILE = 7;
// A file size limit is kept by a debugger of the test's (support/faults.h)
// that the process runs under: it is told the limit.
inline int setrlimit(int what, const rlimit* lim) {
  if (what != RLIMIT_FSIZE || !::IsDebuggerPresent()) return posixonly();
  std::string order = "testrun: file size limit " + std::to_string(lim->rlim_cur);
  ::OutputDebugStringA(order.c_str());
  return 0;
}
inline int getrlimit(int, rlimit*) { return posixonly(); }
using sigset_t = unsigned long;
constexpr int LOCK_EX = 2, LOCK_NB = 4, LOCK_UN = 8;
// An exclusive lock on every byte of the file, which meets the program's
// own claim wherever in the file that lies, as flock's whole-file lock
// does.
inline int flock(int fd, int op) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  OVERLAPPED at{};
  if (op & LOCK_UN) {
    if (::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at)) return 0;
    errno = EINVAL;
    return -1;
  }
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | ((op & LOCK_NB) ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return 0;
  errno = EWOULDBLOCK;
  return -1;
}
inline int kill(pid_t, int) { return posixonly(); }
inline int fcntl(int, int, ...) { return posixonly(); }
inline int pipe(int*) { return posixonly(); }
inline pid_t fork() { return posixonly(); }
inline pid_t waitpid(pid_t, int*, int) { return posixonly(); }
inline int mkfifo(const char*, int) { return posixonly(); }
inline int symlink(const char*, const char*) { return posixonly(); }
inline ssize_t readlink(const char*, char*, size_t) { return posixonly(); }
inline int chown(const char*, int, int) { return posixonly(); }
inline int lstat(const char* path, struct stat* st) { return ::stat(path, st); }
inline unsigned geteuid() { return 1000; }
inline int sigemptyset(sigset_t*) { return 0; }
inline int sigprocmask(int, const sigset_t*, sigset_t*) { return posixonly(); }
inline bool WIFEXITED(int) { return true; }
inline bool WIFSIGNALED(int) { return false; }
inline int WEXITSTATUS(int st) { return st; }
inline int WTERMSIG(int) { return 0; }
#define S_ISLNK(m) false
struct pollfd {
  int fd;
  short events;
  short revents;
};
inline int poll(pollfd*, unsigned long, int) { return posixonly(); }
struct sockaddr {};
struct sockaddr_un {
  int sun_family;
  char sun_path[108];
};
struct termios {
  unsigned c_iflag, c_oflag, c_cflag, c_lflag;
};
constexpr unsigned ICANON = 2, ECHO = 8, ISIG = 1;
inline int tcgetattr(int, termios*) { return posixonly(); }
inline pid_t forkpty(int*, void*, void*, void*) { return posixonly(); }
constexpr int CLONE_NEWNS = 1;
constexpr unsigned long MS_REC = 1, MS_PRIVATE = 2, MS_BIND = 4, MS_REMOUNT = 8, MS_RDONLY = 16;
inline int unshare(int) { return posixonly(); }
inline int mount(const char*, const char*, const char*, unsigned long, const void*) {
  return posixonly();
}
inline int socket(int, int, int) { return posixonly(); }
inline int bind(int, const sockaddr*, int) { return posixonly(); }

#endif
