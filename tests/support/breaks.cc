/*
 * Sends breaks, termination requests and kills to a run by its process id, and polls for the
 * effect. On Windows a break or request is a thread started inside the run, whose handle and the
 * process's pass to the sender to close; on POSIX it is one kill(). MainHeld keeps the run's
 * oldest thread suspended meanwhile.
 */
#include "support/breaks.h"

#include <signal.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

namespace testrun {

bool until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // One last look after the deadline, so a condition met since the previous poll still counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::yield();
  }
  return true;
}

#ifdef _WIN32

// kernelbase lies at the same address in every process.
void* ctrlroutine() {
  HMODULE kb = GetModuleHandleW(L"kernelbase.dll");
  return kb ? reinterpret_cast<void*>(GetProcAddress(kb, "CtrlRoutine")) : nullptr;
}

namespace {

// Starts the control routine in the process with the event; the thread's
// handle, or null.
HANDLE deliver(pid_t pid, DWORD event, HANDLE* process) {
  // The address is looked up here but called in the other process, which works because both map
  // the module alike.
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(ctrlroutine());
  if (routine == nullptr) return nullptr;
  *process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                             PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                         FALSE, DWORD(pid));
  if (*process == nullptr) return nullptr;
  // The event travels as the thread's parameter value itself, so nothing has to be written into
  // the other process.
  HANDLE t = CreateRemoteThread(*process, nullptr, 0, routine,
                                reinterpret_cast<void*>(uintptr_t(event)), 0, nullptr);
  // On failure nothing is left for the caller to close.
  if (t == nullptr) CloseHandle(*process);
  return t;
}

}  // namespace

bool sendbreak(pid_t pid) {
  HANDLE process = nullptr;
  HANDLE t = deliver(pid, CTRL_BREAK_EVENT, &process);
  if (t == nullptr) return false;
  // The handler returns once the main flow took the break; a program that
  // ends meanwhile ends it too.
  HANDLE both[2] = {t, process};
  // Index 0 is the thread, 1 the process; 20 seconds without either gives false.
  DWORD r = WaitForMultipleObjects(2, both, FALSE, 20000);
  CloseHandle(t);
  CloseHandle(process);
  return r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1;
}

bool sendstop(pid_t pid, int sig) {
  HANDLE process = nullptr;
  HANDLE t = deliver(pid, sig == SIGTERM ? CTRL_LOGOFF_EVENT : CTRL_CLOSE_EVENT, &process);
  if (t == nullptr) return false;
  CloseHandle(t);
  CloseHandle(process);
  return true;
}

MainHeld::MainHeld(pid_t pid) {
  // The snapshot holds the threads of the whole system whatever the process id given, hence the
  // owner check below.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  HANDLE first = nullptr;
  ULONGLONG earliest = ~0ULL;
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != DWORD(pid)) continue;
    HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, te.th32ThreadID);
    if (t == nullptr) continue;
    FILETIME made, ended, kernel, user;
    // A thread whose times can't be read keeps the maximum, so one with a known time replaces it.
    ULONGLONG when = ~0ULL;
    if (GetThreadTimes(t, &made, &ended, &kernel, &user))
      when = (ULONGLONG(made.dwHighDateTime) << 32) | made.dwLowDateTime;
    if (first == nullptr || when < earliest) {
      if (first) CloseHandle(first);
      first = t;
      earliest = when;
    } else {
      CloseHandle(t);
    }
  }
  CloseHandle(snap);
  // SuspendThread returns the previous suspend count, or -1 on failure; ok() is then false.
  if (first != nullptr && SuspendThread(first) == DWORD(-1)) {
    CloseHandle(first);
    first = nullptr;
  }
  thread_ = first;
}

void MainHeld::resume() {
  if (thread_ == nullptr) return;
  ResumeThread(static_cast<HANDLE>(thread_));
  CloseHandle(static_cast<HANDLE>(thread_));
  // Cleared so that the destructor's call after an explicit resume() does nothing.
  thread_ = nullptr;
}

bool killrun(pid_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
  if (process == nullptr) return false;
  const bool done = TerminateProcess(process, 128 + 9);
  CloseHandle(process);
  return done;
}

#else

bool killrun(pid_t pid) { return ::kill(pid, SIGKILL) == 0; }
// Returns once the signal is sent, without waiting for the handler as the Windows version does.
bool sendbreak(pid_t pid) { return ::kill(pid, SIGINT) == 0; }
bool sendstop(pid_t pid, int sig) { return ::kill(pid, sig) == 0; }

#endif

}  // namespace testrun
