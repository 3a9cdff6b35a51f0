// The POSIX host's side of Ctrl-Break and the termination requests: SIGINT
// is the break, SIGTERM and SIGHUP the termination requests. The handlers
// only raise flags. No SA_RESTART: a blocked read, write or open must
// return so that the break is dealt with while the program waits.
#include <signal.h>
#include <unistd.h>

#include "platform/host.h"

namespace dos::host {

namespace {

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

// A write past the file size limit is an ordinary failure (EFBIG) that the
// operation reports and cleans up after, as on a full disk; the signal
// would end the program instead and leave a partial file behind.
[[maybe_unused]] const bool g_fsizeignored = [] {
  ::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

}  // namespace

void catchbreaks(bool on) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sa.sa_handler = on ? onsigint : SIG_DFL;
  sigaction(SIGINT, &sa, nullptr);
}

void catchstops(bool on) {
  for (int i = 0; i < 2; ++i) {
    if (g_stopignored[i]) continue;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = on ? onstopsignal : SIG_DFL;
    sigaction(g_stopsignals[i], &sa, nullptr);
  }
}

void notestops() {
  for (int i = 0; i < 2; ++i) {
    struct sigaction now {};
    sigaction(g_stopsignals[i], nullptr, &now);
    g_stopignored[i] = now.sa_handler == SIG_IGN;
  }
}

void quit(int status) { _exit(status); }

}  // namespace dos::host
