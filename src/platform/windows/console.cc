// Console keys on Windows (the services are console.cc's). When standard input is a console, a key
// is one key-down event of ReadConsoleInputW, read with processed input off so that Ctrl-C arrives
// as 3; function and cursor keys, which carry no character, become DOS extended keys: 0, then their
// scan code on the next call. Any other input gives one byte a key.
#include <cstring>

#include "platform/windows/win.h"

namespace dos {

namespace {

HANDLE input() { return host::winhandle(host::stdhandle(0)); }

bool isconsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// The console's modes without line input, echo and processed input, for
// the life of the object.
class RawMode {
 public:
  explicit RawMode(HANDLE h) : h_(h) {
    if (!::GetConsoleMode(h_, &saved_)) return;
    again();
  }
  ~RawMode() { restore(); }
  void restore() {
    if (active_) ::SetConsoleMode(h_, saved_);
    active_ = false;
  }
  void again() {
    DWORD raw = saved_ & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    active_ = ::SetConsoleMode(h_, raw) != 0;
  }

 private:
  HANDLE h_;
  DWORD saved_ = 0;
  bool active_ = false;
};

// The code of a key-down event: its character (0-255), 0 with the scan
// code left in next for a key without one, or -1 for an event that is no
// key (a key released, a modifier alone, the mouse, a resize).
int codeof(const INPUT_RECORD& rec, int& next, bool& ext) {
  if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) return -1;
  const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
  WCHAR c = k.uChar.UnicodeChar;
  if (c != 0) return c < 256 ? int(c) : '?';
  switch (k.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return -1;
    default:
      break;
  }
  int scan = k.wVirtualScanCode;
  // F11 and F12 have the DOS extended codes 133 and 134.
  if (k.wVirtualKeyCode == VK_F11) scan = 133;
  if (k.wVirtualKeyCode == VK_F12) scan = 134;
  if (scan == 0) return -1;
  next = scan;
  ext = true;
  return 0;
}

int consolekey(HANDLE h, int& next, bool& ext) {
  RawMode raw(h);
  HANDLE waits[2] = {h, host::breakevent()};
  for (;;) {
    host::breakseen();
    DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1) {
      // A break while waiting is dealt with in the console's own modes.
      raw.restore();
      breakpoll();
      raw.again();
      continue;
    }
    if (w != WAIT_OBJECT_0) return -1;
    INPUT_RECORD rec;
    DWORD n = 0;
    if (!::ReadConsoleInputW(h, &rec, 1, &n)) return -1;
    if (n == 0) continue;
    int c = codeof(rec, next, ext);
    if (c >= 0) return c;
  }
}

int readbyte() {
  unsigned char c;
  ptrdiff_t r = host::xread(host::stdhandle(0), &c, 1);
  return r == 1 ? c : -1;
}

}  // namespace

namespace host {

bool keyboard() { return isconsole(input()); }

int readkey(int& next, bool& ext) {
  HANDLE h = input();
  if (isconsole(h)) return consolekey(h, next, ext);
  return readbyte();
}

// Events that are no keys are taken away, so that the first one left, if
// any, is a key.
bool keywaiting() {
  HANDLE h = input();
  for (;;) {
    INPUT_RECORD rec;
    DWORD n = 0;
    if (!::PeekConsoleInputW(h, &rec, 1, &n) || n == 0) return false;
    if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown) {
      const WORD vk = rec.Event.KeyEvent.wVirtualKeyCode;
      if (rec.Event.KeyEvent.uChar.UnicodeChar != 0 ||
          (vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU && vk != VK_CAPITAL))
        return true;
    }
    ::ReadConsoleInputW(h, &rec, 1, &n);
  }
}

// "\n" as CR LF, as on the text stream.
void writecon(const char* text, size_t n) {
  Handle out = stdhandle(1);
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '\n') continue;
    writeall(out, text + from, i - from);
    writeall(out, "\r\n", 2);
    from = i + 1;
  }
  writeall(out, text + from, n - from);
}

}  // namespace host

}  // namespace dos
