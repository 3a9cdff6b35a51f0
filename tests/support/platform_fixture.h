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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace platfx {

inline const char* const kVars[] = {"MOXLAR_DRIVE_C", "MOXLAR_DRIVE_D", "MOXLAR_DRIVE_E",
                                    "MOXLAR_DRIVE_F", "MOXLAR_DRIVE_Q", "MOXLAR_PRN",
                                    "MOXLAR_AUX"};

class HostDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testrun::scratchroot() + "/pltXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl.c_str();
    saved_cwd_ = std::filesystem::current_path();
    for (const char* v : kVars) ::unsetenv(v);
    std::filesystem::current_path(root_);
    dos::forgetcwd();
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    dos::forgetcwd();
    for (const char* v : kVars) ::unsetenv(v);
    std::filesystem::remove_all(root_);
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

// Runs body in a child whose standard input holds input and whose
// standard output is captured. body gets the report descriptor; the child
// ends with status 0 when body returns.
inline Outcome inchild(const std::function<void(int)>& body, const std::string& input = "",
                       const std::function<void()>& setup = nullptr) {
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

// Waits until process pid is blocked in the read system call.
inline bool blockedinread(pid_t pid) {
  return testrun::wait_blocked(pid, std::to_string(SYS_read));
}

}  // namespace platfx
