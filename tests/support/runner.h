// Runs the built program as a user would: in a fresh temporary directory
// (whose path holds no point), with chosen arguments, environment, standard
// input and limits, capturing exit status, standard output and standard
// error. PtyRun does the same behind a pseudo-terminal for console tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testrun {

// A fresh directory under /tmp (no point in its path), removed on destruction.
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
  std::vector<std::string> args;        // after the program name
  std::string cwd;                      // default: the TempDir's path
  std::map<std::string, std::string> env;  // added to a minimal environment
  std::string input;                    // standard input (a pipe)
  bool no_input = false;                // standard input is /dev/null
  long fsize_limit = -1;                // RLIMIT_FSIZE in bytes; SIGXFSZ ignored
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The path of the built program.
const char* binary();

Result run(const TempDir& dir, const Options& opts);

// A run behind a pseudo-terminal: standard input, output and error are the
// terminal (stderr may be kept separate; see constructor).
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
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

}  // namespace testrun
