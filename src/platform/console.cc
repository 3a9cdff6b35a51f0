// Console keys and the print-string service. An extended key is two
// codes, 0 and then its scan code, of which the host's read gives both at
// once: the second waits here for the next call.
#include <cstring>

#include "platform/console.h"
#include "platform/host.h"

namespace dos {

namespace {

int g_pending = -1;         // the second code of an extended key, or a byte read ahead
bool g_pendingext = false;  // g_pending is a scan code (not a byte of input)

int readkey() {
  breakpoll();
  host::flushcon();
  if (g_pending >= 0) {
    int c = g_pending;
    g_pending = -1;
    return c;
  }
  return host::readkey(g_pending, g_pendingext);
}

}  // namespace

int getch() { return readkey(); }

int getche() {
  bool second = g_pending >= 0 && g_pendingext;
  int c = readkey();
  // The extended key's codes are not characters and are not echoed.
  if (c > 0 && !second) {
    char b = static_cast<char>(c);
    host::writecon(&b, 1);
  }
  return c;
}

bool kbhit() {
  breakpoll();
  host::flushcon();
  if (!host::keyboard()) return false;
  if (g_pending >= 0) return true;
  return host::keywaiting();
}

void printstr(const char* text) {
  breakpoll();
  const char* end = std::strchr(text, '$');
  host::writecon(text, end ? size_t(end - text) : std::strlen(text));
}

}  // namespace dos
