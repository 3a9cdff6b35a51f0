// The program run under the test as its debugger, so that chosen calls of
// the Windows API fail, end it or hold it, as strace's injection does on
// Linux. A breakpoint (int3) sits at the entry of each function named; at
// a hit the arguments are read from the registers (x64: rcx, rdx, r8, r9,
// then the stack), and the call either runs (the original byte back for
// one single step, then the breakpoint again) or is failed without
// running: the return address popped, rax the failure value, the thread's
// last error set in its TEB, rip at the caller.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cwctype>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/debugger_windows.h"
#include "support/text_windows.h"

namespace testrun {

namespace {

constexpr DWORD64 TRAPFLAG = 0x100;
constexpr size_t LASTERROR = 0x68;  // TEB's LastErrorValue on x64

// The calls whose failure value is INVALID_HANDLE_VALUE, not FALSE.
bool returnshandle(const std::string& call) { return call == "CreateFileW"; }

// A rename or deletion through a handle is SetFileInformationByHandle with
// that class; the faults name the class.
constexpr const char* BYHANDLE = "SetFileInformationByHandle";
const std::map<DWORD64, std::string>& byhandle() {
  static const std::map<DWORD64, std::string> classes = {
      {FileRenameInfo, "FileRenameInfo"}, {FileDispositionInfo, "FileDispositionInfo"}};
  return classes;
}
// The function that a fault's call breaks at.
std::string entryof(const std::string& call) {
  for (const auto& [cls, name] : byhandle())
    if (call == name) return BYHANDLE;
  return call;
}

// A host path as both sides spell it: no \\?\ prefix, backslashes, upper case.
std::wstring normal(std::wstring p) {
  for (wchar_t& c : p) c = c == L'/' ? L'\\' : wchar_t(std::towupper(c));
  for (const wchar_t* prefix : {L"\\\\?\\", L"\\??\\"})
    if (p.compare(0, 4, prefix) == 0) p.erase(0, 4);
  return p;
}

using QueryThread = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
struct ThreadBasic {
  NTSTATUS status;
  PVOID teb;
  CLIENT_ID id;
  ULONG_PTR affinity;
  LONG priority, basepriority;
};
using QueryObject = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
struct ObjectBasic {
  ULONG attributes;
  ACCESS_MASK access;
  ULONG reserved[10];
};

}  // namespace

struct Debugger::State {
  std::vector<Fault> faults;
  std::vector<int> counts;  // the calls each fault matched so far
  long long limit = -1;

  std::mutex m;
  std::condition_variable cv;
  bool holding = false, released = false, stopping = false, over = false;
  std::thread thread;

  // Debuggee state, touched by the debugger's thread alone.
  HANDLE process = nullptr;
  std::map<DWORD, HANDLE> threads;
  std::map<std::wstring, ULONG_PTR> modules;  // lower-case file name -> base
  struct Bp {
    std::string call;
    uint8_t original = 0;
  };
  std::map<ULONG_PTR, Bp> bps;
  std::map<DWORD, ULONG_PTR> stepping;  // thread -> breakpoint to put back
  bool armed = false;

  void loop(const std::function<BOOL(DWORD, PROCESS_INFORMATION&)>& create,
            std::promise<std::pair<PROCESS_INFORMATION, DWORD>>& started);
  void arm();
  void told(const OUTPUT_DEBUG_STRING_INFO& info);
  std::string log;  // where Note faults are written
  void note(const std::string& as, const std::string& call, const std::vector<std::wstring>& names,
            const CONTEXT& c);
  void poke(ULONG_PTR at, uint8_t byte) {
    WriteProcessMemory(process, reinterpret_cast<void*>(at), &byte, 1, nullptr);
    FlushInstructionCache(process, reinterpret_cast<void*>(at), 1);
  }
  // What the debuggee's memory holds at at.
  template <typename T>
  T peek(DWORD64 at) {
    T v{};
    ReadProcessMemory(process, reinterpret_cast<void*>(at), &v, sizeof v, nullptr);
    return v;
  }
  std::wstring text(DWORD64 at);
  std::wstring fileof(DWORD64 handle, HANDLE* mine);
  DWORD hit(DWORD tid, ULONG_PTR at);
  void fail(HANDLE thread, CONTEXT& c, const std::string& call, DWORD error);
  void step(HANDLE thread, DWORD tid, CONTEXT& c, ULONG_PTR at);
};

std::wstring Debugger::State::text(DWORD64 at) {
  std::wstring s;
  if (at == 0) return s;
  for (size_t i = 0; i < 32768; ++i) {
    wchar_t c = peek<wchar_t>(at + 2 * i);
    if (c == 0) break;
    s += c;
  }
  return s;
}

// The host path of the debuggee's handle, empty for what is no disk file
// (a pipe, the console); mine is left open on it when asked for.
std::wstring Debugger::State::fileof(DWORD64 handle, HANDLE* mine) {
  HANDLE h = nullptr;
  if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(handle), GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return {};
  std::wstring name;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    wchar_t buf[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED);
    if (n > 0 && n < 32768) name.assign(buf, n);
  }
  if (mine != nullptr && !name.empty())
    *mine = h;
  else
    CloseHandle(h);
  return name;
}

// Breakpoints at every function named, in the module that has it here:
// kernelbase where it is exported (kernel32's entry leads there, and so
// do the C run-time's calls), else kernel32. The debuggee has the same
// modules; where one lies elsewhere there, its breakpoint moves with it.
void Debugger::State::arm() {
  std::vector<std::string> calls;
  for (const Fault& f : faults) calls.push_back(entryof(f.call));
  if (limit >= 0) calls.push_back("WriteFile");
  for (const std::string& call : calls) {
    ULONG_PTR at = 0;
    for (const wchar_t* dll : {L"kernelbase.dll", L"kernel32.dll"}) {
      HMODULE here = GetModuleHandleW(dll);
      FARPROC f = here ? GetProcAddress(here, call.c_str()) : nullptr;
      if (f == nullptr) continue;
      // A forwarded export lies in the module it leads to.
      HMODULE in = here;
      GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(f), &in);
      wchar_t name[MAX_PATH] = L"";
      GetModuleFileNameW(in, name, MAX_PATH);
      std::wstring file(name);
      file = file.substr(file.find_last_of(L"\\/") + 1);
      for (wchar_t& ch : file) ch = wchar_t(std::towlower(ch));
      ULONG_PTR base = reinterpret_cast<ULONG_PTR>(in);
      auto there = modules.find(file);
      at = reinterpret_cast<ULONG_PTR>(f) - base + (there != modules.end() ? there->second : base);
      break;
    }
    if (at == 0) {
      ADD_FAILURE() << "no function " << call << " to break at";
      continue;
    }
    if (bps.count(at)) continue;
    Bp bp{call, peek<uint8_t>(at)};
    bps[at] = bp;
    poke(at, 0xCC);
  }
  armed = true;
}

// A noted call, as strace writes it: "PID name(FD<path>)" for a call on a
// handle, "PID name("path", "path")" for one of names (the existing file
// first, as POSIX orders them), each path as the host spells it with '/'.
void Debugger::State::note(const std::string& as, const std::string& call,
                           const std::vector<std::wstring>& names, const CONTEXT& c) {
  auto spelled = [](std::wstring p) {
    if (p.compare(0, 4, L"\\\\?\\") == 0) p.erase(0, 4);
    for (wchar_t& ch : p)
      if (ch == L'\\') ch = L'/';
    std::string out(
        size_t(WideCharToMultiByte(CP_UTF8, 0, p.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, p.c_str(), -1, out.data(), int(out.size()), nullptr, nullptr);
    if (!out.empty()) out.pop_back();
    return out;
  };
  std::vector<std::wstring> order = names;
  if (call == "CreateHardLinkW" && order.size() == 2) std::swap(order[0], order[1]);
  std::string line = std::to_string(GetProcessId(process)) + " " + as + "(";
  if (call == "WriteFile" || call == "FlushFileBuffers") {
    line += std::to_string(c.Rcx) + "<" + spelled(order[0]) + ">";
  } else {
    for (size_t k = 0; k < order.size(); ++k)
      line += (k ? ", \"" : "\"") + spelled(order[k]) + "\"";
  }
  line += ") = ?\n";
  if (FILE* f = _wfopen(win::wide(log).c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// An order of the debuggee's own (posixcompat.h's setrlimit): a file size
// limit from now on.
void Debugger::State::told(const OUTPUT_DEBUG_STRING_INFO& info) {
  if (info.fUnicode || info.nDebugStringLength == 0) return;
  std::string text(info.nDebugStringLength, '\0');
  ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), nullptr);
  const std::string order = "testrun: file size limit ";
  if (text.compare(0, order.size(), order) != 0) return;
  limit = std::stoll(text.substr(order.size()));
  if (armed) arm();
}

void Debugger::State::fail(HANDLE thread, CONTEXT& c, const std::string& call, DWORD error) {
  if (call == "WriteFile" && c.R9 != 0) {
    DWORD none = 0;
    WriteProcessMemory(process, reinterpret_cast<void*>(c.R9), &none, sizeof none, nullptr);
  }
  c.Rip = peek<DWORD64>(c.Rsp);
  c.Rsp += 8;
  c.Rax = returnshandle(call) ? DWORD64(-1) : 0;
  SetThreadContext(thread, &c);
  static const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  ThreadBasic tb{};
  if (query(thread, 0, &tb, sizeof tb, nullptr) >= 0)
    WriteProcessMemory(process, static_cast<char*>(tb.teb) + LASTERROR, &error, sizeof error,
                       nullptr);
}

// The call runs: its first instruction with the original byte, one step,
// then the breakpoint back (other threads that pass meanwhile are not
// seen).
void Debugger::State::step(HANDLE thread, DWORD tid, CONTEXT& c, ULONG_PTR at) {
  c.Rip = at;
  c.EFlags |= TRAPFLAG;
  SetThreadContext(thread, &c);
  poke(at, bps[at].original);
  stepping[tid] = at;
}

DWORD Debugger::State::hit(DWORD tid, ULONG_PTR at) {
  HANDLE thread = threads[tid];
  CONTEXT c{};
  c.ContextFlags = CONTEXT_FULL;
  GetThreadContext(thread, &c);
  std::string call = bps[at].call;
  // The names the call is about: its path arguments, or its handle's file
  // (and a rename's new name).
  std::vector<std::wstring> names;
  HANDLE mine = nullptr;
  if (call == "WriteFile" || call == "FlushFileBuffers") {
    names.push_back(fileof(c.Rcx, call == "WriteFile" && limit >= 0 ? &mine : nullptr));
  } else if (call == BYHANDLE) {
    auto cls = byhandle().find(DWORD64(DWORD(c.Rdx)));
    call = cls != byhandle().end() ? cls->second : "";
    names.push_back(fileof(c.Rcx, nullptr));
    if (call == "FileRenameInfo") {
      const DWORD64 info = c.R8;
      std::wstring to(peek<DWORD>(info + offsetof(FILE_RENAME_INFO, FileNameLength)) / 2, L'\0');
      ReadProcessMemory(process,
                        reinterpret_cast<void*>(info + offsetof(FILE_RENAME_INFO, FileName)),
                        to.data(), to.size() * sizeof(wchar_t), nullptr);
      names.push_back(to);
    }
  } else {
    names.push_back(text(c.Rcx));
    if (call == "MoveFileExW" || call == "CreateHardLinkW" || call == "CopyFileW")
      names.push_back(text(c.Rdx));
  }
  const std::vector<std::wstring> given = names;
  for (std::wstring& n : names) n = normal(n);

  for (size_t i = 0; i < faults.size(); ++i) {
    const Fault& f = faults[i];
    if (f.call != call) continue;
    if (!f.path.empty() &&
        std::find(names.begin(), names.end(), normal(win::wide(f.path))) == names.end())
      continue;
    ++counts[i];
    if (f.when != 0 && counts[i] != f.when) continue;
    if (f.action == Fault::Note) {
      note(f.as, call, given, c);
      continue;
    }
    if (mine) CloseHandle(mine);
    switch (f.action) {
      case Fault::Fail:
        fail(thread, c, call, DWORD(f.error));
        return DBG_CONTINUE;
      case Fault::Kill:
        TerminateProcess(process, UINT(f.status));
        return DBG_CONTINUE;
      case Fault::Note:
        break;
      case Fault::Hold: {
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released || stopping; });
        holding = released = false;
        step(thread, tid, c, at);
        return DBG_CONTINUE;
      }
    }
  }

  // The file size limit: where the write starts (the handle's position,
  // its OVERLAPPED offset, or the end for a handle that only appends),
  // and what of it fits.
  if (mine != nullptr) {
    long long offset = 0;
    DWORD64 overlapped = peek<DWORD64>(c.Rsp + 0x28);
    static const auto queryobj = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    ObjectBasic ob{};
    LARGE_INTEGER pos{}, zero{};
    if (overlapped != 0) {
      offset =
          (long long)peek<DWORD>(overlapped + 16) | ((long long)peek<DWORD>(overlapped + 20) << 32);
    } else if (queryobj(mine, 0, &ob, sizeof ob, nullptr) >= 0 && (ob.access & FILE_APPEND_DATA) &&
               !(ob.access & FILE_WRITE_DATA) && GetFileSizeEx(mine, &pos)) {
      offset = pos.QuadPart;
    } else if (SetFilePointerEx(mine, zero, &pos, FILE_CURRENT)) {
      offset = pos.QuadPart;
    }
    CloseHandle(mine);
    if (offset >= limit && c.R8 > 0) {
      fail(thread, c, call, ERROR_DISK_FULL);
      return DBG_CONTINUE;
    }
    if (offset + (long long)(DWORD)c.R8 > limit) c.R8 = DWORD64(limit - offset);
  }
  step(thread, tid, c, at);
  return DBG_CONTINUE;
}

void Debugger::State::loop(const std::function<BOOL(DWORD, PROCESS_INFORMATION&)>& create,
                           std::promise<std::pair<PROCESS_INFORMATION, DWORD>>& started) {
  PROCESS_INFORMATION pi{};
  BOOL made = create(DEBUG_ONLY_THIS_PROCESS, pi);
  started.set_value({pi, made ? 0 : GetLastError()});
  if (!made) return;
  for (;;) {
    DEBUG_EVENT ev{};
    if (!WaitForDebugEvent(&ev, INFINITE)) break;
    DWORD answer = DBG_CONTINUE;
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        process = ev.u.CreateProcessInfo.hProcess;
        threads[ev.dwThreadId] = ev.u.CreateProcessInfo.hThread;
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      case CREATE_THREAD_DEBUG_EVENT:
        threads[ev.dwThreadId] = ev.u.CreateThread.hThread;
        break;
      case EXIT_THREAD_DEBUG_EVENT:
        threads.erase(ev.dwThreadId);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile) {
          wchar_t buf[MAX_PATH * 4];
          DWORD n = GetFinalPathNameByHandleW(ev.u.LoadDll.hFile, buf, MAX_PATH * 4, 0);
          if (n > 0 && n < MAX_PATH * 4) {
            std::wstring name(buf, n);
            name = name.substr(name.find_last_of(L"\\/") + 1);
            for (wchar_t& ch : name) ch = wchar_t(std::towlower(ch));
            modules[name] = reinterpret_cast<ULONG_PTR>(ev.u.LoadDll.lpBaseOfDll);
          }
          CloseHandle(ev.u.LoadDll.hFile);
        }
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& er = ev.u.Exception.ExceptionRecord;
        const ULONG_PTR at = reinterpret_cast<ULONG_PTR>(er.ExceptionAddress);
        if (er.ExceptionCode == EXCEPTION_BREAKPOINT && bps.count(at)) {
          answer = hit(ev.dwThreadId, at);
        } else if (er.ExceptionCode == EXCEPTION_BREAKPOINT && !armed) {
          // The loader's own, once every module it loads is there.
          arm();
        } else if (er.ExceptionCode == EXCEPTION_SINGLE_STEP && stepping.count(ev.dwThreadId)) {
          poke(stepping[ev.dwThreadId], 0xCC);
          stepping.erase(ev.dwThreadId);
        } else {
          answer = DBG_EXCEPTION_NOT_HANDLED;  // the program's own
        }
        break;
      }
      case OUTPUT_DEBUG_STRING_EVENT:
        told(ev.u.DebugString);
        break;
      default:
        break;
    }
    const bool exited = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, answer);
    if (exited) break;
  }
  std::lock_guard<std::mutex> lock(m);
  over = true;
  cv.notify_all();
}

Debugger::Debugger(std::vector<Fault> faults, long long limit, std::string log)
    : state_(std::make_shared<State>()) {
  state_->log = std::move(log);
  state_->counts.assign(faults.size(), 0);
  state_->faults = std::move(faults);
  state_->limit = limit;
}

Debugger::~Debugger() {
  stop();
  if (state_->thread.joinable()) state_->thread.join();
}

bool Debugger::start(const std::function<BOOL(DWORD, PROCESS_INFORMATION&)>& create,
                     PROCESS_INFORMATION& pi, DWORD& why) {
  std::promise<std::pair<PROCESS_INFORMATION, DWORD>> started;
  auto result = started.get_future();
  State* s = state_.get();
  // The thread that creates a debuggee is the one that gets its events.
  state_->thread = std::thread([s, &create, &started] { s->loop(create, started); });
  auto [got, code] = result.get();
  pi = got;
  why = code;
  return code == 0;
}

void Debugger::stop() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->stopping = true;
  state_->cv.notify_all();
}

bool Debugger::held(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->m);
  state_->cv.wait_for(lock, timeout, [this] { return state_->holding || state_->over; });
  return state_->holding;
}

void Debugger::release() {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->released = true;
  state_->cv.notify_all();
}

// ---------------------------------------------------------------- strace's terms

std::vector<Fault> faultsof(const std::vector<std::string>& strace) {
  // The Windows API function that each system call stands for here.
  // A rename or deletion is by name or through an open handle.
  using Calls = std::vector<std::string>;
  static const Calls rename = {"MoveFileExW", "FileRenameInfo"};
  static const Calls unlink = {"DeleteFileW", "FileDispositionInfo"};
  static const std::map<std::string, Calls> calls = {
      {"write", {"WriteFile"}},
      {"fsync", {"FlushFileBuffers"}},
      {"fdatasync", {"FlushFileBuffers"}},
      {"rename", rename},
      {"renameat", rename},
      {"renameat2", rename},
      {"link", {"CreateHardLinkW"}},
      {"linkat", {"CreateHardLinkW"}},
      {"unlink", unlink},
      {"unlinkat", unlink},
      {"open", {"CreateFileW"}},
      {"openat", {"CreateFileW"}},
  };
  // Each errno as the Windows error that the program reads as it; EPERM
  // for a link is what a file system without links (FAT) answers.
  static const std::map<std::string, DWORD> errors = {
      {"EACCES", ERROR_ACCESS_DENIED},   {"ENOSPC", ERROR_DISK_FULL},
      {"EPERM", ERROR_INVALID_FUNCTION}, {"EIO", ERROR_IO_DEVICE},
      {"EFBIG", ERROR_FILE_TOO_LARGE},   {"ENOENT", ERROR_FILE_NOT_FOUND},
      {"EEXIST", ERROR_FILE_EXISTS},     {"EROFS", ERROR_WRITE_PROTECT},
  };
  auto refuse = [](const std::string& what) {
    throw std::invalid_argument("no Windows counterpart of strace's " + what);
  };
  std::string path;
  std::vector<Fault> out;
  for (size_t i = 0; i < strace.size(); ++i) {
    const std::string& a = strace[i];
    if (a == "-y") continue;  // the paths of handles are always noted
    if (a == "-P" && i + 1 < strace.size() && path.empty()) {
      path = strace[++i];
      continue;
    }
    if (a != "-e" || i + 1 >= strace.size()) refuse(a);
    const std::string& e = strace[++i];
    if (e.compare(0, 6, "trace=") == 0) {
      // The calls traced are noted (those with no counterpart here never
      // happen).
      for (size_t at = 6, comma; at <= e.size(); at = comma + 1) {
        comma = e.find(',', at);
        if (comma == std::string::npos) comma = e.size();
        const std::string name = e.substr(at, comma - at);
        auto c = calls.find(name);
        if (c == calls.end()) continue;
        for (const std::string& call : c->second) {
          bool have = false;
          for (const Fault& f : out) have = have || (f.action == Fault::Note && f.call == call);
          if (!have) out.push_back(Fault{call, "", 0, Fault::Note, 0, 137, name});
        }
      }
      continue;
    }
    if (e.compare(0, 7, "inject=") != 0) refuse(e);
    // inject=CALL,CALL:error=E|signal=S[:when=N]
    std::vector<std::string> parts;
    for (size_t at = 7, colon; at <= e.size(); at = colon + 1) {
      colon = e.find(':', at);
      if (colon == std::string::npos) colon = e.size();
      parts.push_back(e.substr(at, colon - at));
    }
    Fault f;
    bool action = false;
    for (size_t k = 1; k < parts.size(); ++k) {
      const std::string& p = parts[k];
      if (p.compare(0, 6, "error=") == 0 && errors.count(p.substr(6))) {
        f.action = Fault::Fail;
        f.error = errors.at(p.substr(6));
        action = true;
      } else if (p == "signal=SIGKILL") {
        f.action = Fault::Kill;
        action = true;
      } else if (p == "signal=SIGSTOP") {
        f.action = Fault::Hold;
        action = true;
      } else if (p.compare(0, 5, "when=") == 0 &&
                 p.find_first_not_of("0123456789", 5) == std::string::npos && p.size() > 5) {
        f.when = std::stoi(p.substr(5));
      } else {
        refuse(p);
      }
    }
    if (!action) refuse(e);
    std::vector<std::string> made;
    for (size_t at = 0, comma; at <= parts[0].size(); at = comma + 1) {
      comma = parts[0].find(',', at);
      if (comma == std::string::npos) comma = parts[0].size();
      auto c = calls.find(parts[0].substr(at, comma - at));
      if (c == calls.end()) refuse(parts[0]);
      for (const std::string& call : c->second) {
        if (std::find(made.begin(), made.end(), call) != made.end()) continue;
        made.push_back(call);
        f.call = call;
        out.push_back(f);
      }
    }
  }
  for (Fault& f : out) f.path = path;
  return out;
}

}  // namespace testrun
