// Ctrl-Break, termination requests and critical errors. SIGINT only raises
// a flag; the installed handler runs in the main flow at the next service
// call, where it may resume, end the process, or throw the abort jump
// through the service. SIGTERM and SIGHUP are caught only while a
// protected operation marks a stretch (see stopmode()); otherwise they do
// what they would do to any program.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host.h"

namespace dos {

volatile std::sig_atomic_t g_breakpending;

namespace {

BreakHandler g_breakhandler = nullptr;
CritHandler g_crithandler = nullptr;
// A break noticed while the handler itself runs waits for the next call,
// so the handler never runs nested.
bool g_inhandler = false;

volatile std::sig_atomic_t g_intpending;   // a SIGINT waits
volatile std::sig_atomic_t g_stoppending;  // the first SIGTERM or SIGHUP that waits, or 0

StopHandler g_stophandler = nullptr;
Stop g_stopmode = Stop::Default;
const int g_stopsignals[] = {SIGTERM, SIGHUP};
bool g_stopignored[2];  // the program was started with that signal ignored

extern "C" void onsigint(int) {
  g_intpending = 1;
  g_breakpending = 1;
}

extern "C" void onstopsignal(int sig) {
  if (!g_stoppending) g_stoppending = sig;
  g_breakpending = 1;
}

// Catches the termination requests, or gives them back their default.
void catchstops(bool on) {
  for (int i = 0; i < 2; ++i) {
    if (g_stopignored[i]) continue;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART, as for SIGINT
    sa.sa_handler = on ? onstopsignal : SIG_DFL;
    sigaction(g_stopsignals[i], &sa, nullptr);
  }
}

// A write past the file size limit is an ordinary failure (EFBIG) that the
// operation reports and cleans up after, as on a full disk; the signal
// would end the program instead and leave a partial file behind.
[[maybe_unused]] const bool g_fsizeignored = [] {
  ::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

// Unwinds the nesting guard also when the handler throws.
struct HandlerScope {
  HandlerScope() { g_inhandler = true; }
  ~HandlerScope() { g_inhandler = false; }
};

}  // namespace

void breakpoll_slow() {
  if (!g_breakpending || g_inhandler) return;
  g_breakpending = 0;
  if (g_stoppending && g_stopmode == Stop::Cancel && g_stophandler) {
    // Taken once: what follows is the cancel path, which must run to its end.
    g_stopmode = Stop::Hold;
    HandlerScope scope;
    g_stophandler();
    return;
  }
  if (!g_intpending) return;
  g_intpending = 0;
  if (!g_breakhandler) return;
  BreakAnswer answer;
  {
    HandlerScope scope;
    answer = g_breakhandler();
  }
  if (answer == BreakAnswer::Terminate) _exit(endstatus(0));
}

void setbreak(BreakHandler handler) {
  g_breakhandler = handler;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocked read, write or open must return so that the
  // break is dealt with while the program waits.
  sa.sa_flags = 0;
  sa.sa_handler = handler ? onsigint : SIG_DFL;
  sigaction(SIGINT, &sa, nullptr);
}

void setcrit(CritHandler handler) { g_crithandler = handler; }

void setstop(StopHandler handler) {
  g_stophandler = handler;
  for (int i = 0; i < 2; ++i) {
    struct sigaction now {};
    sigaction(g_stopsignals[i], nullptr, &now);
    g_stopignored[i] = now.sa_handler == SIG_IGN;
  }
}

void stopmode(Stop mode) {
  if (mode == Stop::Default) {
    catchstops(false);
    if (g_stoppending) {
      // A request taken or held: the run ends now, as it was asked to.
      g_stopmode = Stop::Hold;
      dos::exit(128 + g_stoppending);
    }
    g_stopmode = Stop::Default;
    return;
  }
  if (g_stopmode == Stop::Default) catchstops(true);
  g_stopmode = mode;
  if (mode == Stop::Cancel && g_stoppending) g_breakpending = 1;
}

namespace host {

void critical_disk(int drive) {
  if (g_crithandler) g_crithandler(CritError{true, drive});
  _exit(2);
}

void critical_device() {
  if (g_crithandler) g_crithandler(CritError{false, 0});
  _exit(2);
}

ssize_t xread(int fd, void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
    breakpoll();
  }
}

ssize_t xpread(int fd, void* buf, size_t n, off_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, buf, n, offset);
    if (r >= 0 || errno != EINTR) return r;
    breakpoll();
  }
}

ssize_t xwrite(int fd, const void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::write(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
    breakpoll();
  }
}

size_t writeall(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = xwrite(fd, p + done, n - done);
    if (r < 0) break;
    if (r == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(r);
    // A break cuts a blocked write short; see to it before writing on.
    if (done < n) breakpoll();
  }
  return done;
}

}  // namespace host

}  // namespace dos
