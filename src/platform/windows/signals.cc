// The Windows host's side of Ctrl-Break and the termination requests: the
// console's Ctrl-C and Ctrl-Break events are the break, its close, logoff
// and shutdown events the termination requests. The control handler runs
// on a thread of its own; it only raises the flags, signals the break
// event (which a console read waits on) and cuts short a read or write of
// the main thread that blocks on a pipe, so that the main flow notices the
// break at once.
#include <signal.h>
#include <stdlib.h>

#include <atomic>

#include "platform/windows/win.h"

namespace dos::host {

namespace {

constexpr int HANGUP = 1;  // SIGHUP's number, which Windows lacks

std::atomic<bool> g_breaks{false};  // breaks caught
std::atomic<bool> g_stops{false};   // termination requests caught
HANDLE g_main = nullptr;            // the main thread, to wake it
HANDLE g_event = nullptr;

// Wakes the main thread until it took the flags: a transfer it starts just
// after the first cancel is cut short by a later one.
void wake() {
  for (int i = 0; i < 200 && g_breakpending; ++i) {
    if (g_main) ::CancelSynchronousIo(g_main);
    ::Sleep(5);
  }
}

BOOL WINAPI onevent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!g_breaks) return FALSE;
      g_intpending = 1;
      g_breakpending = 1;
      ::SetEvent(breakevent());
      wake();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // Closing the console is a hangup; logoff and shutdown ask the
      // program to end. The status is then 128 and that signal's POSIX
      // number, as on a POSIX host.
      const int sig = type == CTRL_CLOSE_EVENT ? HANGUP : SIGTERM;
      // Outside a protected operation the run ends at once, as a POSIX
      // run that the signal kills, rather than with whatever status the
      // host's default handler gives (0 under wine).
      if (!g_stops) ::_exit(128 + sig);
      if (!g_stoppending) g_stoppending = sig;
      g_breakpending = 1;
      ::SetEvent(breakevent());
      wake();
      // The process ends when this returns: the main flow cancels and
      // ends the run meanwhile, which the host waits a few seconds for.
      ::Sleep(INFINITE);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &g_main, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(onevent, TRUE);
}

}  // namespace

HANDLE breakevent() {
  if (g_event == nullptr) g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return g_event;
}

void breakseen() {
  if (g_event != nullptr && !g_breakpending) ::ResetEvent(g_event);
}

void catchbreaks(bool on) {
  install();
  breakevent();
  g_breaks = on;
  // Ctrl-C is a break too, also in a run that Windows started with it
  // ignored (a process group of its own, as "start /b" makes): SIGINT is
  // caught however it was inherited. Wine goes further and passes no
  // console event at all, not even Ctrl-Break, while Ctrl-C is ignored.
  if (on) ::SetConsoleCtrlHandler(nullptr, FALSE);
}

void catchstops(bool on) {
  install();
  breakevent();
  g_stops = on;
}

void notestops() {}

void quit(int status) { ::_exit(status); }

}  // namespace dos::host
