// The fixtures of the in-process tests of the DOS service layer: a fresh
// host directory (no point in its path) that is the working directory for
// the test, with every MOXLAR_* variable cleared and the layer's idea of
// the working directory dropped on the way in and out; the layer's own
// fixture with drives and directories to change to; and children that run
// what ends the process or needs its own standard input, reporting what
// they saw through a pipe.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#endif
#include <stdlib.h>
#ifndef _WIN32
#include <sys/syscall.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#ifdef _WIN32
#include "support/debugger_windows.h"
#endif
#include "support/posixcompat.h"
#include "support/runner.h"

namespace platfx {

inline const char* const kVars[] = {"MOXLAR_DRIVE_C", "MOXLAR_DRIVE_D", "MOXLAR_DRIVE_E",
                                    "MOXLAR_DRIVE_F", "MOXLAR_DRIVE_Q", "MOXLAR_PRN",
                                    "MOXLAR_AUX"};

// The directory of the current HostDir test.
inline std::string& testroot() {
  static std::string root;
  return root;
}

class HostDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testrun::scratchroot() + "/pltXXXXXX";
#ifdef _WIN32
    // A child (see inchild) works in its parent's directory.
    if (const char* child = std::getenv("MOXLAR_INCHILD_ROOT"); child && *child)
      tmpl = child;
    else
#endif
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl.c_str();
    testroot() = root_;
    saved_cwd_ = std::filesystem::current_path();
    for (const char* v : kVars) ::unsetenv(v);
    std::filesystem::current_path(root_);
    dos::forgetcwd();
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    dos::forgetcwd();
    for (const char* v : kVars) ::unsetenv(v);
#ifdef _WIN32
    // In the long form, in which Windows reads no name as a device, so that
    // the files a test made named LPT4 or COM5 go too.
    std::string longform = "\\\\?\\" + root_;
    for (char& c : longform)
      if (c == '/') c = '\\';
    std::filesystem::remove_all(std::filesystem::path(widename(longform.c_str()).c_str()));
#else
    std::filesystem::remove_all(root_);
#endif
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }

  std::string root_;
  std::filesystem::path saved_cwd_;
};

// Writes the bytes to a DOS file through the layer; false when the open,
// the write or the close fails.
inline bool writedos(const char* name, const std::string& bytes, const char* mode = "wb") {
  dos::Stream* s = dos::fopen(name, mode);
  if (!s) return false;
  bool ok = s->write(bytes.data(), 1, bytes.size()) == bytes.size();
  return dos::fclose(s) == 0 && ok;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The bytes of a DOS file as the platform reads them, or "<none>" when it
// cannot be opened.
inline std::string readdos(const char* name, const char* mode = "rb") {
  dos::Stream* s = dos::fopen(name, mode);
  if (!s) return "<none>";
  std::string text;
  for (int c; (c = s->getc()) != -1;) text += char(c);
  dos::fclose(s);
  return text;
}

class Platform : public HostDir {
 protected:
  void TearDown() override {
    dos::setbreak(nullptr);
    HostDir::TearDown();
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  void cd(const std::string& rel) const {
    std::filesystem::current_path(path(rel));
    dos::forgetcwd();
  }
  void drive(char letter, const std::string& rel) const {
    std::string var = std::string("MOXLAR_DRIVE_") + letter;
    ::setenv(var.c_str(), (rel.empty() ? root_ : path(rel)).c_str(), 1);
  }
  std::string cwd() const {
    char buf[65];
    return dos::getcwd(buf, sizeof buf) ? buf : "<fails>";
  }
};

// Forked children.

struct Outcome {
  int status = -1;     // exit status, or 128 + signal
  std::string report;  // what the child wrote to its report descriptor
  std::string out;     // the child's standard output
};

inline void say(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r <= 0) return;
    done += size_t(r);
  }
}

// Reads fd until end of input (bounded, so a hung child fails the test).
inline std::string drain(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    text.append(buf, size_t(r));
  }
  return text;
}

// Reads fd until its text ends with end (bounded like drain).
inline std::string until(int fd, const std::string& end) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
      break;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    text += c;
  }
  return text;
}

inline int reap(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

#ifdef _WIN32
// On Windows the child is this test program again, told to run only the
// current test: it runs the test up to the same call of inchild, takes
// the pipes of its parent as its standard input and output there, runs
// body with the report pipe and ends. Its own output until then (the test
// framework's) goes to NUL; its standard output is read as text. MOXLAR_INCHILD holds the call's
// number and the pipes' handles; MOXLAR_INCHILD_ROOT the test's directory.
namespace winchild {

inline std::string readall(HANDLE h) {
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

// The number of this call of inchild within the current test.
inline int callnumber() {
  static std::string test;
  static int calls = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (name != test) {
    test = name;
    calls = 0;
  }
  return calls++;
}

inline std::string testname() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace winchild

// watched: the child runs under the test's debugger (support/faults.h),
// which keeps the file size limit that the child sets with setrlimit.
inline Outcome inchild(const std::function<void(int)>& body, const std::string& input = "",
                       const std::function<void()>& setup = nullptr, bool watched = false) {
  const int call = winchild::callnumber();
  if (const char* order = std::getenv("MOXLAR_INCHILD"); order && *order) {
    int wanted = -1;
    unsigned long long in = 0, out = 0, rep = 0;
    if (std::sscanf(order, "%d %llu %llu %llu", &wanted, &in, &out, &rep) != 4 || call != wanted)
      return {};  // an earlier call: its parent ran it
    std::fflush(stdout);
    ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(in));
    ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(out));
    // Descriptor 1 too, for what the test's own code writes there.
    HANDLE dup = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(out),
                          ::GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(dup), _O_WRONLY | _O_BINARY);
      if (fd >= 0 && fd != 1) {
        ::_dup2(fd, 1);
        ::_close(fd);
      }
      ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(out));
    }
    int repfd = ::_open_osfhandle(static_cast<intptr_t>(rep), _O_WRONLY | _O_BINARY);
    if (setup) setup();
    body(repfd);
    ::_exit(0);
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inr, inw, outr, outw, repr, repw;
  if (!::CreatePipe(&inr, &inw, &inherit, 0) || !::CreatePipe(&outr, &outw, &inherit, 0) ||
      !::CreatePipe(&repr, &repw, &inherit, 0))
    return {};
  for (HANDLE own : {inw, outr, repr}) ::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  wchar_t self[MAX_PATH + 1];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=";
  for (char c : winchild::testname()) line += wchar_t(c);
  char order[128];
  std::snprintf(order, sizeof order, "%d %llu %llu %llu", call,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(inr)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(outw)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(repw)));
  const std::string root = testroot();
  ::SetEnvironmentVariableA("MOXLAR_INCHILD", order);
  ::SetEnvironmentVariableA("MOXLAR_INCHILD_ROOT", root.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  auto create = [&](DWORD flags, PROCESS_INFORMATION& info) {
    return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                            &si, &info);
  };
  std::unique_ptr<testrun::Debugger> debugger;
  DWORD why = 0;
  if (watched) debugger = std::make_unique<testrun::Debugger>(std::vector<testrun::Fault>{}, -1);
  BOOL made = debugger ? debugger->start(create, pi, why) : create(0, pi);
  ::SetEnvironmentVariableA("MOXLAR_INCHILD", nullptr);
  ::SetEnvironmentVariableA("MOXLAR_INCHILD_ROOT", nullptr);
  for (HANDLE child : {inr, outw, repw, nul}) ::CloseHandle(child);
  Outcome o;
  if (made) {
    ::CloseHandle(pi.hThread);
    std::string out;
    std::thread outreader([&] { out = winchild::readall(outr); });
    DWORD n = 0;
    if (!input.empty()) ::WriteFile(inw, input.data(), DWORD(input.size()), &n, nullptr);
    ::CloseHandle(inw);
    inw = nullptr;
    o.report = winchild::readall(repr);
    outreader.join();
    if (::WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
      ::TerminateProcess(pi.hProcess, 137);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    o.status = int(code);
    o.out = testrun::astext(out);  // a text stream, as the harness reads it
  }
  if (inw) ::CloseHandle(inw);
  ::CloseHandle(outr);
  ::CloseHandle(repr);
  return o;
}
#else
// Runs body in a child whose standard input holds input and whose
// standard output is captured. body gets the report descriptor; the child
// ends with status 0 when body returns.
inline Outcome inchild(const std::function<void(int)>& body, const std::string& input = "",
                       const std::function<void()>& setup = nullptr, bool = false) {
  int rep[2], out[2], in[2];
  if (::pipe(rep) || ::pipe(out) || ::pipe(in)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::close(rep[0]);
    if (setup) setup();
    body(rep[1]);
    ::_exit(0);
  }
  ::close(rep[1]);
  ::close(out[1]);
  ::close(in[0]);
  say(in[1], input);
  ::close(in[1]);
  Outcome o;
  o.report = drain(rep[0]);
  o.out = drain(out[0]);
  ::close(rep[0]);
  ::close(out[0]);
  o.status = reap(pid);
  return o;
}
#endif

// Waits until process pid is blocked in the read system call.
inline bool blockedinread(pid_t pid) {
  return testrun::wait_blocked(pid, std::to_string(SYS_read));
}

}  // namespace platfx
