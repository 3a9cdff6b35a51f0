// Ctrl-Break and the termination requests sent to a run from outside, the
// same call on every host: on POSIX the signals; on Windows the console's
// control events, delivered as Windows delivers them (a thread started in
// the program at the console's control routine), so that no console is
// needed, which a test under CTest lacks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#endif
#include <signal.h>

#include "platform/interrupts.h"
#include "support/runner.h"

namespace testrun {

// Ctrl-Break: SIGINT, or the Ctrl-Break event. On Windows it returns once
// the program's handler has run and the program's main flow has taken the
// break, or has had a second to (a main flow held in a call that cannot be
// cut short takes it at its next call).
bool sendbreak(pid_t pid);

// A termination request: SIGTERM or SIGHUP, or on Windows the event the
// program takes for that signal (logoff for SIGTERM, the console's close
// for SIGHUP). The handler of such an event does not return; wait for
// what the program does next.
bool sendstop(pid_t pid, int sig);

// Kills the run at once: SIGKILL, or on Windows TerminateProcess with
// the status a kill has on POSIX (128 + 9).
bool killrun(pid_t pid);

// Polls until done() holds or timeout passes; its result is done()'s last.
bool until(const std::function<bool()>& done,
           std::chrono::seconds timeout = std::chrono::seconds(20));

#ifdef _WIN32
// The program's main thread (the first it made) kept suspended while the
// test sends it something, so that the program, let go by the debugger at
// a Hold fault, cannot go on before what was sent is there: the thread of
// a break or request runs meanwhile. Resumed by resume() or at the end.
class MainHeld {
 public:
  explicit MainHeld(pid_t pid);
  ~MainHeld() { resume(); }
  MainHeld(const MainHeld&) = delete;
  MainHeld& operator=(const MainHeld&) = delete;
  bool ok() const { return thread_ != nullptr; }
  void resume();

 private:
  void* thread_ = nullptr;
};

// Where a run is held on Windows, which has no FIFOs: at its pipes.
// Feeds the run bytes on its standard input and waits until it has read
// them all; a run that reads CON for more is then held in that read.
inline bool heldreading(Child& run, const std::string& bytes) {
  return run.feed(bytes) && until([&] { return run.inwaiting() == 0 || run.ended(); }) &&
         !run.ended();
}
// Waits until the run has written more than n bytes to its standard
// output, which the test reads only in wait(): a run with more to write
// there than a pipe holds is then held in a write.
inline bool heldwriting(Child& run, long n) {
  return until([&] { return run.outwaiting() > n || run.ended(); }) && !run.ended();
}

// The console's control routine, where Windows starts a thread in each
// process of a console to deliver an event to it.
void* ctrlroutine();
#endif

// Ctrl-Break to this very process, as raise(SIGINT) is on POSIX; on
// Windows it returns once the handler has raised the break's flag.
inline void raisebreak() {
#ifdef _WIN32
  HANDLE t = ::CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(ctrlroutine()),
                            reinterpret_cast<void*>(uintptr_t(CTRL_BREAK_EVENT)), 0, nullptr);
  if (t == nullptr) return;
  // The handler goes on waking this thread until a service call takes the
  // break: wait only for the flag.
  until([] { return dos::g_breakpending != 0; });
  ::CloseHandle(t);
#else
  ::raise(SIGINT);
#endif
}

}  // namespace testrun
