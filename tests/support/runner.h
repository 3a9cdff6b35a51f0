// Runs the built program as a user would: in a fresh temporary directory
// (whose path holds a point), with chosen arguments, environment, standard
// input and limits, capturing exit status, standard output and standard
// error. PtyRun does the same behind a pseudo-terminal for console tests.
// On Windows the program is started with CreateProcessW, and PtyRun gives
// it a console; what only POSIX has (signals, FIFOs, resource limits, the
// kernel's view of a blocked process) is not there, and the tests that
// need it skip with POSIX_ONLY.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/faults.h"

// Skips the rest of a test on a host without the POSIX mechanism it
// needs, naming the mechanism.
#ifdef _WIN32
#define POSIX_ONLY(mechanism) GTEST_SKIP() << "needs " mechanism ", which only POSIX hosts have"
#else
#define POSIX_ONLY(mechanism) static_cast<void>(0)
#endif

namespace testrun {

// The folder that the tests' temporary directories are made in: short, so
// that a DOS current directory (64 characters) holds it and more. /tmp on
// POSIX; on Windows a folder at the root of the temporary folder's drive
// (C:\mxt), since that folder lies deep in a user's profile. The variable
// MOXLAR_TEST_TMP names another.
const std::string& scratchroot();

// The entry names of a host directory, sorted.
std::vector<std::string> listdir(const std::string& path);

// A fresh directory in the scratch root (a point in its name), removed on
// destruction. Its path has '/' between components on every host.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void write(const std::string& name, const std::string& text) const;
  std::vector<uint8_t> read(const std::string& name) const;  // empty if missing
  std::string readtext(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> list() const;  // entry names, sorted

 private:
  std::string path_;
};

struct Options {
  std::vector<std::string> args;           // after the program name
  std::string cwd;                         // default: the TempDir's path
  std::map<std::string, std::string> env;  // added to a minimal environment
  std::string input;                       // standard input (a pipe)
  bool no_input = false;                   // standard input is /dev/null
  long fsize_limit = -1;                   // RLIMIT_FSIZE in bytes; SIGXFSZ ignored
                                           // (Windows: writes past it fail, disk full)
  std::vector<Fault> faults;               // Windows only (support/faults.h)
  std::string calllog;                     // Windows: where Note faults are written
  long nofile_limit = -1;                  // RLIMIT_NOFILE, soft and hard
  std::string program;                     // default: binary(); any host program
  // A run still going after this long is killed and fails the test; a
  // guard against hangs, never a measure of speed. Under wine every run
  // goes through one wineserver, and a large run of a suite running in
  // parallel takes many times its Linux time.
#ifdef _WIN32
  std::chrono::seconds timeout = std::chrono::seconds(300);
#else
  std::chrono::seconds timeout = std::chrono::seconds(60);
#endif
  bool separate_err = false;  // PtyRun: standard error to a pipe (err())
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The bytes of a text file as a text stream reads them: on Windows, where
// text is written with CR LF, each CR LF pair as "\n"; elsewhere as they
// are.
inline std::string astext(const std::string& bytes) {
#ifdef _WIN32
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  return out;
#else
  return bytes;
#endif
}

// The path of the built program.
const char* binary();

Result run(const TempDir& dir, const Options& opts);

// The banner that every run prints first on standard output.
inline const std::string BANNER =
    "\nMOXLAR - Object Module Library Manager  -  Version 1.00\n"
    "Copyright (c) 2026 The MOXLAR authors.  MIT License.\n\n";

// Standard output less the banner; the banner itself must be there.
inline std::string afterbanner(const std::string& out) {
  if (out.compare(0, BANNER.size(), BANNER) != 0) return "<no banner>" + out;
  return out.substr(BANNER.size());
}

// The DOS name of a host path with drive C: standing for the host root, in
// upper case as completion makes it: the name the program prints for it.
std::string dosname(const std::string& hostpath);
inline std::string dosname(const TempDir& dir, const std::string& name) {
  return dosname(dir.file(name));
}

// Options for a run with drive C: at dir, so that its current directory is
// C:\ and completed names are short and known; standard input holds input,
// or is at end of file when input is empty.
Options onc(const TempDir& dir, const std::vector<std::string>& args,
            const std::string& input = "");

// The program started and left running, so that a test can act on it (send
// a signal once it is blocked somewhere) before collecting its result.
// Standard input, output and error are as for run().
class Child {
 public:
  Child(const TempDir& dir, const Options& opts);
  ~Child();  // kills and reaps a child that was not waited for
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // True once the program has ended. It is reaped then; wait() still
  // collects its output.
  bool ended();
  // Feeds the input, collects output until the program ends, and reaps it.
  Result wait();
#ifdef _WIN32
  // What holds a run on Windows, where there are no FIFOs: its pipes.
  // feed() writes to its standard input at once (a run started with no
  // input and input available keeps that pipe open until wait()); the
  // others tell the bytes waiting in a pipe: written to standard input and
  // not yet read by the program, or written by the program to its standard
  // output or error and not yet read by the test, which reads them only in
  // wait(). -1 when the pipe is not there.
  bool feed(const std::string& bytes);
  long inwaiting();
  long outwaiting();
  long errwaiting();
#endif
  // With a Hold fault (Windows): true once the program stops at it, false
  // when it ended or timeout passed first; release() lets it go on.
  bool held(std::chrono::seconds timeout = std::chrono::seconds(20));
  void release();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  std::chrono::seconds timeout_;
  bool done_ = false;
  bool reaped_ = false;
  Result result_;
#ifdef _WIN32
  std::shared_ptr<class Debugger> debugger_;    // with faults or a size limit
  void* proc_ = nullptr;                        // the process's handle
  void* win_[3] = {nullptr, nullptr, nullptr};  // pipe ends: input, output, error
  void* inread_ = nullptr;  // the program's end of a held input, to see what it read
#endif
};

// True when the process has ended (reaped or not) or does not exist.
bool ended(pid_t pid);

// Polls until the process sleeps in the kernel at the named place. A what
// of digits only is a system call number, matched against the first field
// of /proc/PID/syscall (std::to_string(SYS_read) and so on); anything else is
// a substring of /proc/PID/wchan ("wait_for_partner": opening a FIFO that
// has no other end yet; "pipe_read", "pipe_write": blocked on a pipe or
// FIFO). False when the process ended or timeout passed first.
bool wait_blocked(pid_t pid, const std::string& what,
                  std::chrono::seconds timeout = std::chrono::seconds(20));
// Polls until the process sleeps waiting for input: in read or in one of
// the poll and select calls (a key at a console prompt, the next bytes of
// a pipe). False when it ended or timeout passed first.
bool wait_reading(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(20));
// Polls until the process sleeps in a write to a pipe or FIFO that is
// full. False when it ended or timeout passed first.
bool wait_writing(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(60));

// Makes a FIFO at the host path; false (with errno) when that fails.
bool make_fifo(const std::string& path);

// A run behind a pseudo-terminal: standard input, output and error are the
// terminal (standard error may be kept separate: Options::separate_err).
// The terminal has its default settings, so output shows "\n" as "\r\n"
// and typed keys echo unless the program turns that off.
// On Windows standard input is a console (a pseudo console, whose keys
// come as key events of the keyboard) and standard output and error are
// pipes: output shows "\n" as "\r\n" there because those are text
// streams, and keys never echo but by the program. wait_reading and
// wait_blocked on the read, given pid(), wait until the program reads a
// key (its console input in raw mode).
class PtyRun {
 public:
  PtyRun(const TempDir& dir, const Options& opts);
  ~PtyRun();
  // Waits until the terminal output holds text after position from (and
  // returns its end position), or fails the test after timeout.
  size_t expect(const std::string& text, size_t from = 0,
                std::chrono::seconds timeout = std::chrono::seconds(20));
  void send(const std::string& keys);
  int wait(std::chrono::seconds timeout = std::chrono::seconds(20));
  const std::string& output() const { return out_; }  // all terminal output so far
  const std::string& err() const { return err_; }     // with Options::separate_err
  pid_t pid() const { return pid_; }
#ifdef _WIN32
  struct Console;  // the pseudo console and its helper (console_windows.cc)
#endif

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  int errfd_ = -1;
  std::string err_;
  int status_ = -1;
  bool reaped_ = false;
#ifdef _WIN32
  Console* con_ = nullptr;
#endif
};

}  // namespace testrun
