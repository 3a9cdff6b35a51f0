// Console keys on a POSIX host (the services are console.cc's). On a
// terminal each key read puts it in raw mode for that read only (no echo,
// no line editing, no signal keys: Ctrl-C arrives as 3) and restores it
// before returning. Escape sequences of function and cursor keys become
// DOS extended keys: 0, then the scan code on the next call. Any other
// input gives one byte a key.
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/host.h"

namespace dos {

namespace {

// How long the rest of an escape sequence may take to arrive after its
// Escape byte before the Escape counts as a key of its own.
constexpr int SEQUENCE_MS = 50;

// Raw mode for the life of the object; TCSANOW so no typed-ahead key is lost.
class RawMode {
 public:
  RawMode() {
    if (::tcgetattr(0, &saved_) != 0) return;
    again();
  }
  ~RawMode() { restore(); }
  void restore() {
    if (active_) ::tcsetattr(0, TCSANOW, &saved_);
    active_ = false;
  }
  void again() {
    struct termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }

 private:
  struct termios saved_ {};
  bool active_ = false;
};

// One byte from standard input, or -1 at end of input or on an error. A
// break while blocked is dealt with in cooked mode, so that the terminal
// is sane whether the handler resumes, ends the process or throws.
int readbyte(RawMode* raw) {
  for (;;) {
    unsigned char c;
    ssize_t r = ::read(0, &c, 1);
    if (r == 1) return c;
    if (r == 0) return -1;
    if (errno != EINTR) return -1;
    if (raw) raw->restore();
    breakpoll();
    if (raw) raw->again();
  }
}

// True when a byte arrives within ms milliseconds.
bool waitbyte(int ms) {
  struct pollfd p {
    0, POLLIN, 0
  };
  for (;;) {
    int r = ::poll(&p, 1, ms);
    if (r >= 0) return r > 0 && (p.revents & (POLLIN | POLLHUP));
    if (errno != EINTR) return false;
  }
}

// A key of a sequence (its final letter or its number) and its scan code.
struct KeyCode {
  int key;
  int code;
};

// The scan code of key in table, or 0 when it has none.
template <size_t N>
int codeof(const KeyCode (&table)[N], int key) {
  for (const KeyCode& k : table)
    if (k.key == key) return k.code;
  return 0;
}

// The DOS scan code of a VT or xterm key sequence that follows ESC [ or
// ESC O (lead), or 0 when the sequence is not one of them.
int scancode(char lead, const char* params, char final) {
  // ESC [ A, ESC O A, ESC [ 1 A: the final letter tells.
  static constexpr KeyCode letters[] = {
      {'A', 72},  // Up
      {'B', 80},  // Down
      {'C', 77},  // Right
      {'D', 75},  // Left
      {'H', 71},  // Home
      {'F', 79},  // End
      {'P', 59},  // F1
      {'Q', 60},  // F2
      {'R', 61},  // F3
      {'S', 62},  // F4
  };
  // ESC [ n ~: the number tells.
  static constexpr KeyCode numbered[] = {
      {1, 71},    // Home
      {7, 71},    // Home
      {2, 82},    // Ins
      {3, 83},    // Del
      {4, 79},    // End
      {8, 79},    // End
      {5, 73},    // PgUp
      {6, 81},    // PgDn
      {11, 59},   // F1
      {12, 60},   // F2
      {13, 61},   // F3
      {14, 62},   // F4
      {15, 63},   // F5
      {17, 64},   // F6
      {18, 65},   // F7
      {19, 66},   // F8
      {20, 67},   // F9
      {21, 68},   // F10
      {23, 133},  // F11
      {24, 134},  // F12
  };
  if (lead == 'O' || params[0] == '\0' || std::strcmp(params, "1") == 0) {
    if (int code = codeof(letters, final)) return code;
  }
  if (final != '~') return 0;
  int n = 0;
  for (const char* p = params; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
  return codeof(numbered, n);
}

// Reads one key from a terminal in raw mode, turning an escape sequence
// into 0 (the scan code is left in next).
int terminalkey(int& next, bool& ext) {
  RawMode raw;
  int c = readbyte(&raw);
  if (c != 27) return c;
  if (!waitbyte(SEQUENCE_MS)) return 27;
  int lead = readbyte(&raw);
  if (lead != '[' && lead != 'O') {
    // Escape and then an ordinary key: both are keys.
    if (lead >= 0) {
      next = lead;
      ext = false;
    }
    return 27;
  }
  char params[16] = "";
  size_t n = 0;
  int final = -1;
  // The Linux console sends F1-F5 as ESC [ [ A .. E.
  bool linuxfn = false;
  while (waitbyte(SEQUENCE_MS)) {
    int b = readbyte(&raw);
    if (b < 0) break;
    if (lead == '[' && b == '[' && n == 0 && !linuxfn) {
      linuxfn = true;
      continue;
    }
    if ((b >= '0' && b <= '9') || b == ';') {
      if (n + 1 < sizeof params) params[n++] = char(b);
      params[n] = '\0';
      continue;
    }
    final = b;
    break;
  }
  int code = 0;
  if (linuxfn && final >= 'A' && final <= 'E')
    code = 59 + (final - 'A');
  else if (final >= 0)
    code = scancode(char(lead), params, char(final));
  if (code == 0) return 27;  // an unknown sequence: only its Escape is a key
  next = code;
  ext = true;
  return 0;
}

}  // namespace

namespace host {

bool keyboard() { return ::isatty(0) != 0; }

int readkey(int& next, bool& ext) {
  if (keyboard()) return terminalkey(next, ext);
  return readbyte(nullptr);
}

// Typed keys are visible only outside line editing.
bool keywaiting() {
  RawMode raw;
  return waitbyte(0);
}

void writecon(const char* text, size_t n) { writeall(1, text, n); }

}  // namespace host

}  // namespace dos
