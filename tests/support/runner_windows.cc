// Runs the built program from outside on Windows, as cmd.exe would:
// CreateProcessW with a command line quoted for the C run-time's parser, a
// minimal environment, pipes for the standard streams (read by threads of
// their own, so that neither can block the other) and a time limit.
// Standard output and error are text streams there: their CR LF pairs are
// read back as "\n", as the tests expect them.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/console_windows.h"
#include "support/debugger_windows.h"
#include "support/posixcompat.h"
#include "support/runner.h"
#include "support/text_windows.h"

namespace fs = std::filesystem;

namespace testrun {

namespace {

using win::narrow;
using win::quoted;
using win::wide;

std::string lf(const std::string& text) { return astext(text); }

void closeh(void*& h) {
  if (h != nullptr) CloseHandle(static_cast<HANDLE>(h));
  h = nullptr;
}

// Reads the pipe until its other end is closed.
void readall(HANDLE h, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

}  // namespace

const std::string& scratchroot() {
  static const std::string root = [] {
    const char* t = std::getenv("MOXLAR_TEST_TMP");
    if (t && *t) return std::string(t);
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::string drive = n >= 2 && buf[1] == L':' ? narrow(std::wstring(buf, 2)) : "C:";
    std::string dir = drive + "/mxt";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
  }();
  return root;
}

std::string dosname(const std::string& hostpath) {
  // A host path with its drive ("C:/mxt/..."), or one rooted on the
  // current drive ("/work/...", as the build names its folders).
  std::string s;
  if (hostpath.size() < 2 || hostpath[1] != ':') {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buf);
    s = n >= 2 && buf[1] == L':' ? narrow(std::wstring(buf, 2)) : "C:";
  }
  for (char c : hostpath)
    s += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool ended(pid_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (h == nullptr) return true;
  bool done = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return done;
}

std::vector<std::string> listdir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
  // A point in the path, as in a project directory such as proj-1.0: the
  // program must treat it as part of a directory name, never as an
  // extension.
  static std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId());
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = "moxlar.";
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    std::string p = scratchroot() + "/" + name;
    if (CreateDirectoryW(wide(p).c_str(), nullptr)) {
      path_ = p;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary directory in " + scratchroot());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files (a test's read-only library) go too.
  for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
    std::wstring w = e.path().wstring();
    DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  }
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

// Read sharing every mode, deletion too: the run's temporary file admits
// no reader that would keep it from being renamed or deleted, and a read
// by the test never stands in the way of the program's own rename.
std::vector<uint8_t> TempDir::read(const std::string& name) const {
  std::vector<uint8_t> b;
  HANDLE h = CreateFileW(wide(file(name)).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return b;
  uint8_t buf[1 << 16];
  for (DWORD n; ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0;)
    b.insert(b.end(), buf, buf + n);
  CloseHandle(h);
  return b;
}

std::string TempDir::readtext(const std::string& name) const {
  auto b = read(name);
  return lf(std::string(b.begin(), b.end()));
}

bool TempDir::exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(file(name), ec));
}

std::vector<std::string> TempDir::list() const { return listdir(path_); }

// ---------------------------------------------------------------- run

const char* binary() { return MOXLAR_BIN; }

// The guard against hangs is three times as long: under wine every run
// goes through one wineserver, and a big run among the suite's parallel
// tests on a loaded machine takes several times its Linux time.
Child::Child(const TempDir& dir, const Options& opts)
    : input_(opts.input), timeout_(opts.timeout * 3) {
  if (opts.nofile_limit >= 0) throw std::runtime_error("a limit on open files needs a POSIX host");
  const std::string program = opts.program.empty() ? binary() : opts.program;
  const std::string cwd = opts.cwd.empty() ? dir.path() : opts.cwd;
  // A host tool of a POSIX system (nasm, sh, strace given by its path)
  // cannot be started from here: it fails as a missing program does.
  std::string ext = program.size() >= 4 ? program.substr(program.size() - 4) : "";
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".exe") {
    done_ = true;
    result_.status = 127;
    result_.err = "testrun: not a Windows program: " + program + "\n";
    return;
  }
  std::wstring line = quoted(wide(program));
  for (const std::string& a : opts.args) line += L" " + quoted(wide(a));

  // The environment: what Windows itself needs, then the test's variables.
  std::map<std::wstring, std::wstring> env;
  for (const wchar_t* k : {L"SystemRoot", L"SystemDrive", L"windir", L"PATH", L"TEMP", L"TMP",
                           L"USERPROFILE", L"COMSPEC", L"PATHEXT"}) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(k, buf, 32768);
    if (n > 0 && n < 32768) env[k] = std::wstring(buf, n);
  }
  for (const auto& [k, v] : opts.env) env[wide(k)] = wide(v);
  std::wstring block;
  for (const auto& [k, v] : env) block += k + L"=" + v + L'\0';
  block += L'\0';

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inr = nullptr, inw = nullptr, outr, outw, errr, errw;
  if (opts.no_input) {
    inr = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, 0, nullptr);
  } else if (!CreatePipe(&inr, &inw, &inherit, 0)) {
    throw std::runtime_error("pipe");
  }
  if (!CreatePipe(&outr, &outw, &inherit, 0) || !CreatePipe(&errr, &errw, &inherit, 0))
    throw std::runtime_error("pipe");
  // The test's ends stay in the test.
  if (inw) SetHandleInformation(inw, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outr, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errr, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inr;
  si.hStdOutput = outw;
  si.hStdError = errw;
  PROCESS_INFORMATION pi{};
  std::wstring wcwd = wide(cwd);
  // Wine, with many runs starting at once on a loaded machine, now and then
  // fails to start one that it starts at the next try: a few tries, then
  // the failure with its code.
  BOOL made = FALSE;
  DWORD why = 0;
  // With faults or a file size limit the program runs under a debugger of
  // the test's, which starts it from a thread of its own.
  auto create = [&](DWORD flags, PROCESS_INFORMATION& info) {
    BOOL ok = FALSE;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
      if (attempt > 0) Sleep(DWORD(200 * attempt));
      ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | flags,
                          block.data(), wcwd.c_str(), &si, &info);
      if (!ok) why = GetLastError();
    }
    if (!ok) SetLastError(why);
    return ok;
  };
  if (!opts.faults.empty() || opts.fsize_limit >= 0) {
    debugger_ = std::make_shared<Debugger>(opts.faults, opts.fsize_limit, opts.calllog);
    made = debugger_->start(create, pi, why);
  } else {
    made = create(0, pi);
  }
  // A run started without input may be held on it (feed): the test keeps
  // a handle on the program's end to see what it has read.
  if (made && inw && input_.empty())
    DuplicateHandle(GetCurrentProcess(), inr, GetCurrentProcess(), &inread_, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  CloseHandle(inr);
  CloseHandle(outw);
  CloseHandle(errw);
  if (!made) {
    if (inw) CloseHandle(inw);
    CloseHandle(outr);
    CloseHandle(errr);
    throw std::runtime_error("CreateProcessW failed for " + program + " (error " +
                             std::to_string(why) + ")");
  }
  CloseHandle(pi.hThread);
  proc_ = pi.hProcess;
  pid_ = pid_t(pi.dwProcessId);
  win_[0] = inw;
  win_[1] = outr;
  win_[2] = errr;
}

Child::~Child() {
  if (!done_ && proc_ != nullptr) {
    if (debugger_) debugger_->stop();
    TerminateProcess(static_cast<HANDLE>(proc_), 137);
    WaitForSingleObject(static_cast<HANDLE>(proc_), INFINITE);
  }
  debugger_.reset();
  for (void*& h : win_) closeh(h);
  closeh(inread_);
  closeh(proc_);
}

bool Child::feed(const std::string& bytes) {
  size_t done = 0;
  while (win_[0] != nullptr && done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(static_cast<HANDLE>(win_[0]), bytes.data() + done, DWORD(bytes.size() - done),
                   &n, nullptr))
      return false;
    done += n;
  }
  return done == bytes.size();
}

namespace {
long waiting(void* pipe) {
  DWORD avail = 0;
  if (pipe == nullptr ||
      !PeekNamedPipe(static_cast<HANDLE>(pipe), nullptr, 0, nullptr, &avail, nullptr))
    return -1;
  return long(avail);
}
}  // namespace

long Child::inwaiting() { return waiting(inread_); }
long Child::outwaiting() { return done_ ? -1 : waiting(win_[1]); }
long Child::errwaiting() { return done_ ? -1 : waiting(win_[2]); }

bool Child::held(std::chrono::seconds timeout) {
  if (!debugger_) {
    ADD_FAILURE() << "a hold needs a Hold fault";
    return false;
  }
  return debugger_->held(timeout);
}

void Child::release() {
  if (debugger_) debugger_->release();
}

bool Child::ended() {
  if (done_ || reaped_) return true;
  if (WaitForSingleObject(static_cast<HANDLE>(proc_), 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(proc_), &code);
  reaped_ = true;
  result_.status = int(code);
  return true;
}

Result Child::wait() {
  if (done_) return result_;
  std::string out, err;
  std::thread outreader(readall, static_cast<HANDLE>(win_[1]), &out);
  std::thread errreader(readall, static_cast<HANDLE>(win_[2]), &err);
  // The input, all of it, then its end, from a thread of its own: a
  // program that reads none of it still meets the time limit.
  std::thread feeder;
  if (win_[0] != nullptr) {
    feeder = std::thread([this] {
      size_t done = 0;
      while (done < input_.size()) {
        DWORD n = 0;
        if (!WriteFile(static_cast<HANDLE>(win_[0]), input_.data() + done,
                       DWORD(std::min<size_t>(input_.size() - done, 65536)), &n, nullptr))
          break;
        done += n;
      }
      closeh(win_[0]);
    });
  }
  HANDLE proc = static_cast<HANDLE>(proc_);
  const DWORD limit = DWORD(std::chrono::milliseconds(timeout_).count());
  if (WaitForSingleObject(proc, limit) != WAIT_OBJECT_0) {
    if (debugger_) debugger_->stop();
    TerminateProcess(proc, 137);
    WaitForSingleObject(proc, INFINITE);
    ADD_FAILURE() << "the program ran longer than " << timeout_.count() << " s and was ended";
  }
  closeh(inread_);
  outreader.join();
  errreader.join();
  if (feeder.joinable()) {
    // A program ended before it read everything: its pipe is broken, and
    // the write fails.
    feeder.join();
  }
  DWORD code = 0;
  GetExitCodeProcess(proc, &code);
  done_ = true;
  result_.status = int(code);
  result_.out = lf(out);
  result_.err = lf(err);
  return result_;
}

// The kernel's view of a blocked process is a POSIX host's (/proc). A
// program behind a console (PtyRun) is seen reading when it reads a key.
bool wait_blocked(pid_t pid, const std::string& what, std::chrono::seconds timeout) {
  return what == std::to_string(SYS_read) && console_reading(pid, timeout);
}
bool wait_reading(pid_t pid, std::chrono::seconds timeout) { return console_reading(pid, timeout); }
bool wait_writing(pid_t, std::chrono::seconds) { return false; }

bool make_fifo(const std::string&) { return false; }

}  // namespace testrun
