// Ctrl-Break, termination requests and critical errors. The host's handler
// of a break only raises a flag; the installed handler runs in the main
// flow at the next service call, where it may resume, end the process, or
// throw the abort jump through the service. Termination requests are
// caught only while a protected operation marks a stretch (see
// stopmode()); otherwise they do what they would do to any program.
#include "platform/host.h"

namespace dos {

volatile std::sig_atomic_t g_breakpending;

namespace host {
volatile std::sig_atomic_t g_intpending;
volatile std::sig_atomic_t g_stoppending;
}  // namespace host

namespace {

BreakHandler g_breakhandler = nullptr;
CritHandler g_crithandler = nullptr;
// A break noticed while the handler itself runs waits for the next call,
// so the handler never runs nested.
bool g_inhandler = false;

StopHandler g_stophandler = nullptr;
Stop g_stopmode = Stop::Default;

// Unwinds the nesting guard also when the handler throws.
struct HandlerScope {
  HandlerScope() { g_inhandler = true; }
  ~HandlerScope() { g_inhandler = false; }
};

}  // namespace

void breakpoll_slow() {
  if (!g_breakpending || g_inhandler) return;
  g_breakpending = 0;
  // What runs now may change anything that a service keeps for its call.
  host::envmaychange();
  if (host::g_stoppending && g_stopmode == Stop::Cancel && g_stophandler) {
    // Taken once: what follows is the cancel path, which must run to its end.
    g_stopmode = Stop::Hold;
    HandlerScope scope;
    g_stophandler();
    return;
  }
  if (!host::g_intpending) return;
  host::g_intpending = 0;
  if (!g_breakhandler) return;
  BreakAnswer answer;
  {
    HandlerScope scope;
    answer = g_breakhandler();
  }
  if (answer == BreakAnswer::Terminate) host::quit(endstatus(0));
}

void setbreak(BreakHandler handler) {
  g_breakhandler = handler;
  host::catchbreaks(handler != nullptr);
}

void setcrit(CritHandler handler) { g_crithandler = handler; }

void setstop(StopHandler handler) {
  g_stophandler = handler;
  host::notestops();
}

void stopmode(Stop mode) {
  if (mode == Stop::Default) {
    host::catchstops(false);
    if (host::g_stoppending) {
      // A request taken or held: the run ends now, as it was asked to.
      g_stopmode = Stop::Hold;
      dos::exit(128 + host::g_stoppending);
    }
    g_stopmode = Stop::Default;
    return;
  }
  if (g_stopmode == Stop::Default) host::catchstops(true);
  g_stopmode = mode;
  if (mode == Stop::Cancel && host::g_stoppending) g_breakpending = 1;
}

namespace host {

void critical_disk(int drive) {
  if (g_crithandler) g_crithandler(CritError{true, drive});
  quit(2);
}

void critical_device() {
  if (g_crithandler) g_crithandler(CritError{false, 0});
  quit(2);
}

}  // namespace host

}  // namespace dos
