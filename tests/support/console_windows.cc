// PtyRun on Windows: the program's standard input is a console. Wine, like
// Windows, gives a console without a window only as a pseudo console;
// keyhost, started inside it, starts the program with the console's input
// as standard input and the harness's pipes as standard output and error,
// types the keys the test sends and tells when the program reads a key.
// What the console itself shows (the pseudo console's screen) is read and
// dropped: the program writes its output to the pipes.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/console_windows.h"
#include "support/runner.h"
#include "support/text_windows.h"

namespace testrun {

namespace {

using Clock = std::chrono::steady_clock;

#ifndef PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
#define PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE 0x00020016
#endif
// Taken from kernel32 at run time: the headers of the Windows version the
// build aims at do not declare them.
using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using ClosePseudoConsoleFn = void(WINAPI*)(void*);

template <typename Fn>
Fn kernel32(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

using win::quoted;
using win::wide;

std::wstring number(HANDLE h) {
  return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
}

void closeh(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct PtyRun::Console {
  void* pc = nullptr;  // the pseudo console
  HANDLE host = nullptr;
  HANDLE orders = nullptr, answers = nullptr;
  HANDLE screen = nullptr;       // what the pseudo console shows, read and dropped
  HANDLE keys_unused = nullptr;  // the pseudo console's own input
  std::thread screenreader, outreader, errreader;
  std::mutex lock;
  std::condition_variable more;
  std::string out, err;
  bool outdone = false, errdone = true;
  DWORD program = 0;

  // A byte of the answer pipe, or 0 when keyhost has gone.
  char answer() {
    char c = 0;
    DWORD n = 0;
    return ::ReadFile(answers, &c, 1, &n, nullptr) && n == 1 ? c : 0;
  }
  void order(const std::string& text) {
    DWORD n = 0;
    ::WriteFile(orders, text.data(), DWORD(text.size()), &n, nullptr);
  }
  void reader(HANDLE h, std::string* into, bool* done) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard<std::mutex> g(lock);
      into->append(buf, n);
      more.notify_all();
    }
    ::CloseHandle(h);
    std::lock_guard<std::mutex> g(lock);
    *done = true;
    more.notify_all();
  }
};

namespace {

std::mutex g_runs_lock;
std::map<DWORD, PtyRun::Console*>& runs() {
  static std::map<DWORD, PtyRun::Console*> r;
  return r;
}

}  // namespace

bool console_reading(pid_t pid, std::chrono::seconds timeout) {
  PtyRun::Console* c = nullptr;
  {
    std::lock_guard<std::mutex> g(g_runs_lock);
    auto it = runs().find(DWORD(pid));
    if (it == runs().end()) return false;
    c = it->second;
  }
  std::string order = "R";
  order += std::to_string(std::chrono::milliseconds(timeout).count());
  order += ';';
  c->order(order);
  return c->answer() == '1';
}

PtyRun::PtyRun(const TempDir& dir, const Options& opts) : con_(new Console) {
  auto create = kernel32<CreatePseudoConsoleFn>("CreatePseudoConsole");
  if (!create) throw std::runtime_error("this Windows has no pseudo console");
  const std::string program = opts.program.empty() ? binary() : opts.program;
  std::wstring line = quoted(wide(program));
  for (const std::string& a : opts.args) line += L" " + quoted(wide(a));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE keysr, keysw, screenr, screenw;
  if (!::CreatePipe(&keysr, &keysw, nullptr, 0) || !::CreatePipe(&screenr, &screenw, nullptr, 0))
    throw std::runtime_error("pipe");
  HRESULT made = create(COORD{80, 25}, keysr, screenw, 0, &con_->pc);
  ::CloseHandle(keysr);
  ::CloseHandle(screenw);
  if (FAILED(made)) throw std::runtime_error("CreatePseudoConsole failed");
  // Nothing is typed through the pseudo console's own input: keyhost
  // writes key events.
  con_->screen = screenr;
  con_->keys_unused = keysw;

  HANDLE outr, outw, errr = nullptr, errw = nullptr, ordr, answ;
  if (!::CreatePipe(&outr, &outw, &inherit, 0) ||
      !::CreatePipe(&ordr, &con_->orders, &inherit, 0) ||
      !::CreatePipe(&con_->answers, &answ, &inherit, 0))
    throw std::runtime_error("pipe");
  if (opts.separate_err && !::CreatePipe(&errr, &errw, &inherit, 0))
    throw std::runtime_error("pipe");
  for (HANDLE own : {outr, errr, con_->orders, con_->answers})
    if (own) ::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);

  std::wstring hostline = quoted(wide(MOXLAR_KEYHOST)) + L" " + number(outw) + L" " +
                          number(errw ? errw : outw) + L" " + number(ordr) + L" " + number(answ) +
                          L" " + line;
  // The environment: what Windows itself needs, then the test's variables.
  std::map<std::wstring, std::wstring> env;
  for (const wchar_t* k : {L"SystemRoot", L"SystemDrive", L"windir", L"PATH", L"TEMP", L"TMP",
                           L"USERPROFILE", L"COMSPEC", L"PATHEXT"}) {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(k, buf, 32768);
    if (n > 0 && n < 32768) env[k] = std::wstring(buf, n);
  }
  for (const auto& [k, v] : opts.env) env[wide(k)] = wide(v);
  std::wstring block;
  for (const auto& [k, v] : env) block += k + L"=" + v + L'\0';
  block += L'\0';

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attrs(size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  ::InitializeProcThreadAttributeList(list, 1, 0, &size);
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, con_->pc,
                              sizeof con_->pc, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = wide(opts.cwd.empty() ? dir.path() : opts.cwd);
  BOOL started = ::CreateProcessW(nullptr, hostline.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                  block.data(), cwd.c_str(), &si.StartupInfo, &pi);
  DWORD why = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  for (HANDLE child : {outw, errw, ordr, answ})
    if (child) ::CloseHandle(child);
  if (!started)
    throw std::runtime_error("keyhost failed to start (error " + std::to_string(why) + ")");
  ::CloseHandle(pi.hThread);
  con_->host = pi.hProcess;

  Console* c = con_;
  c->screenreader = std::thread([c] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(c->screen, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
  });
  c->outreader = std::thread([c, outr] { c->reader(outr, &c->out, &c->outdone); });
  if (errr) {
    c->errdone = false;
    c->errreader = std::thread([c, errr] { c->reader(errr, &c->err, &c->errdone); });
  }
  // keyhost's first word: the program's process id, or why it failed.
  std::string first;
  for (char ch; (ch = c->answer()) != 0 && ch != '\n';) first += ch;
  if (first.empty() || first[0] != 'S') {
    ADD_FAILURE() << "keyhost could not start " << program << ": " << first;
    return;
  }
  c->program = DWORD(std::stoul(first.substr(1)));
  pid_ = pid_t(c->program);
  std::lock_guard<std::mutex> g(g_runs_lock);
  runs()[c->program] = c;
}

PtyRun::~PtyRun() {
  Console* c = con_;
  {
    std::lock_guard<std::mutex> g(g_runs_lock);
    runs().erase(c->program);
  }
  if (!reaped_ && c->program != 0) {
    HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, c->program);
    if (p) {
      ::TerminateProcess(p, 137);
      ::CloseHandle(p);
    }
  }
  closeh(c->orders);
  if (c->host) ::WaitForSingleObject(c->host, INFINITE);
  if (c->outreader.joinable()) c->outreader.join();
  if (c->errreader.joinable()) c->errreader.join();
  // The pseudo console ends with its last process; then its screen pipe.
  auto close = kernel32<ClosePseudoConsoleFn>("ClosePseudoConsole");
  if (close && c->pc) close(c->pc);
  closeh(c->keys_unused);
  if (c->screenreader.joinable()) c->screenreader.join();
  closeh(c->screen);
  closeh(c->answers);
  closeh(c->host);
  delete c;
}

size_t PtyRun::expect(const std::string& text, size_t from, std::chrono::seconds timeout) {
  Console* c = con_;
  std::unique_lock<std::mutex> g(c->lock);
  size_t at = std::string::npos;
  c->more.wait_until(g, Clock::now() + timeout, [&] {
    if (from <= c->out.size()) at = c->out.find(text, from);
    return at != std::string::npos || (c->outdone && c->errdone);
  });
  out_ = c->out;
  err_ = astext(c->err);
  if (at != std::string::npos) return at + text.size();
  ADD_FAILURE() << "console output lacks \"" << text << "\" after position " << from
                << "; output so far:\n"
                << out_ << (err_.empty() ? "" : "\nstandard error so far:\n") << err_;
  return std::string::npos;
}

void PtyRun::send(const std::string& keys) {
  std::string order = "K";
  order += std::to_string(keys.size());
  order += ':';
  order += keys;
  con_->order(order);
  if (con_->answer() != 'k') ADD_FAILURE() << "keyhost could not type the keys";
}

int PtyRun::wait(std::chrono::seconds timeout) {
  if (reaped_) return status_;
  Console* c = con_;
  closeh(c->orders);  // no more keys: keyhost waits for the program
  const DWORD limit = DWORD(std::chrono::milliseconds(timeout).count());
  if (::WaitForSingleObject(c->host, limit) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "program still running after " << timeout.count() << " s; ended";
    HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, c->program);
    if (p) {
      ::TerminateProcess(p, 137);
      ::CloseHandle(p);
    }
    ::WaitForSingleObject(c->host, INFINITE);
  }
  if (c->outreader.joinable()) c->outreader.join();
  if (c->errreader.joinable()) c->errreader.join();
  DWORD code = 0;
  ::GetExitCodeProcess(c->host, &code);
  {
    std::lock_guard<std::mutex> g(c->lock);
    out_ = c->out;
    err_ = astext(c->err);
  }
  reaped_ = true;
  status_ = int(code);
  return status_;
}

void PtyRun::pump(int) {}

}  // namespace testrun
