// Ctrl-Break and critical errors. SIGINT only raises a flag; the installed
// handler runs in the main flow at the next service call, where it may
// resume, end the process, or throw the abort jump through the service.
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

extern "C" void onsigint(int) { g_breakpending = 1; }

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
