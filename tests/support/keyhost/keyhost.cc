// The tests' stand-in for a person at a Windows console. Started by the
// harness inside a pseudo console, it starts the program with that
// console's input as its standard input (a child of a pseudo console does
// not get it there by itself) and the harness's pipes as its standard
// output and error. Then it does what the harness asks on its order pipe,
// answering each order on its answer pipe:
//   K<n>:<bytes>  type the keys, each as a key press and release of the
//                 keyboard, the keys written as a terminal sends them
//                 ("\x1b[A" the cursor key up, "\x1bOP" F1, "\x03" Ctrl-C)
//   R<ms>         wait until a key read waits for a key (see waiting),
//                 or the program has ended, or ms have passed; answers 1
//                 or 0
// At the end of the orders it waits for the program and ends with its
// exit status.
//
//   keyhost OUT ERR ORDERS ANSWERS COMMAND-LINE...
// (handle values, inherited; the program's own command line follows)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Key {
  WCHAR ch;
  WORD vk;
  WORD scan;
  DWORD ctrl;
};

// The cursor and function keys as terminals send them, and the keyboard's
// key for each: its virtual key and scan code.
struct Sequence {
  const char* bytes;
  Key key;
};
const Sequence kSequences[] = {
    {"\x1b[A", {0, VK_UP, 0x48, ENHANCED_KEY}},
    {"\x1b[B", {0, VK_DOWN, 0x50, ENHANCED_KEY}},
    {"\x1b[C", {0, VK_RIGHT, 0x4D, ENHANCED_KEY}},
    {"\x1b[D", {0, VK_LEFT, 0x4B, ENHANCED_KEY}},
    {"\x1b[H", {0, VK_HOME, 0x47, ENHANCED_KEY}},
    {"\x1bOH", {0, VK_HOME, 0x47, ENHANCED_KEY}},
    {"\x1b[F", {0, VK_END, 0x4F, ENHANCED_KEY}},
    {"\x1bOF", {0, VK_END, 0x4F, ENHANCED_KEY}},
    {"\x1b[2~", {0, VK_INSERT, 0x52, ENHANCED_KEY}},
    {"\x1b[3~", {0, VK_DELETE, 0x53, ENHANCED_KEY}},
    {"\x1b[5~", {0, VK_PRIOR, 0x49, ENHANCED_KEY}},
    {"\x1b[6~", {0, VK_NEXT, 0x51, ENHANCED_KEY}},
    {"\x1bOP", {0, VK_F1, 0x3B, 0}},
    {"\x1bOQ", {0, VK_F2, 0x3C, 0}},
    {"\x1bOR", {0, VK_F3, 0x3D, 0}},
    {"\x1bOS", {0, VK_F4, 0x3E, 0}},
    {"\x1b[11~", {0, VK_F1, 0x3B, 0}},
    {"\x1b[12~", {0, VK_F2, 0x3C, 0}},
    {"\x1b[13~", {0, VK_F3, 0x3D, 0}},
    {"\x1b[14~", {0, VK_F4, 0x3E, 0}},
    {"\x1b[15~", {0, VK_F5, 0x3F, 0}},
    {"\x1b[17~", {0, VK_F6, 0x40, 0}},
    {"\x1b[18~", {0, VK_F7, 0x41, 0}},
    {"\x1b[19~", {0, VK_F8, 0x42, 0}},
    {"\x1b[20~", {0, VK_F9, 0x43, 0}},
    {"\x1b[21~", {0, VK_F10, 0x44, 0}},
    {"\x1b[23~", {0, VK_F11, 0x57, 0}},
    {"\x1b[24~", {0, VK_F12, 0x58, 0}},
    {"\x1b[[A", {0, VK_F1, 0x3B, 0}},
    {"\x1b[[B", {0, VK_F2, 0x3C, 0}},
    {"\x1b[[C", {0, VK_F3, 0x3D, 0}},
    {"\x1b[[D", {0, VK_F4, 0x3E, 0}},
    {"\x1b[[E", {0, VK_F5, 0x3F, 0}},
};

// The key of one character: a letter, a digit, Enter, Escape, a control
// key with Ctrl held.
Key charkey(unsigned char c) {
  if (c == '\r' || c == '\n') return {WCHAR('\r'), VK_RETURN, 0x1C, 0};
  if (c == 27) return {27, VK_ESCAPE, 0x01, 0};
  if (c == ' ') return {WCHAR(' '), VK_SPACE, 0x39, 0};
  if (c >= 1 && c <= 26) {
    WORD vk = WORD('A' + c - 1);
    return {WCHAR(c), vk, WORD(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), LEFT_CTRL_PRESSED};
  }
  SHORT vs = ::VkKeyScanW(WCHAR(c));
  WORD vk = vs == -1 ? 0 : WORD(vs & 0xFF);
  DWORD ctrl = vs != -1 && (vs & 0x100) ? SHIFT_PRESSED : 0;
  return {WCHAR(c), vk, WORD(vk ? ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) : 0), ctrl};
}

std::vector<Key> keysof(const std::string& bytes) {
  std::vector<Key> keys;
  for (size_t i = 0; i < bytes.size();) {
    const Sequence* best = nullptr;
    for (const Sequence& s : kSequences) {
      size_t n = std::strlen(s.bytes);
      if (bytes.compare(i, n, s.bytes) == 0 && (!best || n > std::strlen(best->bytes))) best = &s;
    }
    if (best) {
      keys.push_back(best->key);
      i += std::strlen(best->bytes);
    } else {
      keys.push_back(charkey(static_cast<unsigned char>(bytes[i++])));
    }
  }
  return keys;
}

INPUT_RECORD record(const Key& k, bool down) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = k.vk;
  r.Event.KeyEvent.wVirtualScanCode = k.scan;
  r.Event.KeyEvent.uChar.UnicodeChar = k.ch;
  r.Event.KeyEvent.dwControlKeyState = k.ctrl;
  return r;
}

bool readall(HANDLE h, char* into, DWORD n) {
  while (n > 0) {
    DWORD got = 0;
    if (!::ReadFile(h, into, n, &got, nullptr) || got == 0) return false;
    into += got;
    n -= got;
  }
  return true;
}

// A number up to the delimiter.
bool readnumber(HANDLE h, char end, unsigned long* value) {
  std::string digits;
  for (char c;;) {
    if (!readall(h, &c, 1)) return false;
    if (c == end) break;
    digits += c;
  }
  *value = std::strtoul(digits.c_str(), nullptr, 10);
  return true;
}

void answer(HANDLE h, const std::string& text) {
  DWORD n = 0;
  ::WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr);
}

// A key read waits: the console's input is in raw mode and holds nothing
// more. Raw mode alone is also the moment a key read takes a key that was
// already there (discarding keys typed ahead, say), and the key release
// that follows each press is still there then.
bool waiting(HANDLE in) {
  DWORD mode = 0, events = 0;
  return ::GetConsoleMode(in, &mode) && !(mode & ENABLE_LINE_INPUT) &&
         ::GetNumberOfConsoleInputEvents(in, &events) && events == 0;
}

// The rest of the command line after the first count arguments.
const wchar_t* after(const wchar_t* line, int count) {
  for (int i = 0; i < count; ++i) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
      if (*line == L'"') quoted = !quoted;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

HANDLE handlearg(const char* text) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 10)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: keyhost OUT ERR ORDERS ANSWERS COMMAND-LINE\n");
    return 125;
  }
  HANDLE out = handlearg(argv[1]), err = handlearg(argv[2]);
  HANDLE orders = handlearg(argv[3]), answers = handlearg(argv[4]);
  // Only the program's own streams reach the program.
  ::SetHandleInformation(orders, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(answers, HANDLE_FLAG_INHERIT, 0);
  // A Ctrl-C typed while the program reads lines is the program's break,
  // not this helper's end.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in =
      ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "keyhost: no console input (error %lu)\n", ::GetLastError());
    return 125;
  }
  std::wstring line = after(::GetCommandLineW(), 5);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si, &pi)) {
    answer(answers, "F" + std::to_string(::GetLastError()) + "\n");
    return 125;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(out);
  if (err != out) ::CloseHandle(err);
  answer(answers, "S" + std::to_string(pi.dwProcessId) + "\n");

  for (char order; readall(orders, &order, 1);) {
    unsigned long n = 0;
    if (order == 'K') {
      if (!readnumber(orders, ':', &n)) break;
      std::string bytes(n, '\0');
      if (n > 0 && !readall(orders, bytes.data(), DWORD(n))) break;
      std::vector<INPUT_RECORD> recs;
      for (const Key& k : keysof(bytes)) {
        recs.push_back(record(k, true));
        recs.push_back(record(k, false));
      }
      DWORD written = 0;
      bool ok =
          recs.empty() || ::WriteConsoleInputW(in, recs.data(), DWORD(recs.size()), &written) != 0;
      answer(answers, ok ? "k" : "x");
    } else if (order == 'R') {
      if (!readnumber(orders, ';', &n)) break;
      const ULONGLONG deadline = ::GetTickCount64() + n;
      bool seen = waiting(in);
      while (!seen && ::GetTickCount64() < deadline &&
             ::WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT)
        seen = waiting(in);
      answer(answers, seen ? "1" : "0");
    } else {
      break;
    }
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  return int(code);
}
