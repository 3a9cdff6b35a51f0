// The Windows host's files for the streams: handles opened through the
// wide API with every sharing mode (so that a file open here can still be
// renamed or deleted), binary transfers that a break wakes, and the
// opening of a DOS name's host file or device.
#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/windows/win.h"

namespace dos::host {

namespace {

constexpr DWORD SHAREALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Transfers in pieces that every kind of handle takes (pipes and consoles
// refuse very large ones).
constexpr size_t PIECE = 1 << 20;

// The last component of a kept path.
std::string lastof(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A transfer that a break cut short (ERROR_OPERATION_ABORTED) is dealt
// with and tried again.
bool interrupted() {
  if (::GetLastError() != ERROR_OPERATION_ABORTED) return false;
  breakpoll();
  return true;
}

}  // namespace

Handle stdhandle(int n) { return -10 - Handle(n); }

ptrdiff_t xread(Handle h, void* buf, size_t n) {
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(winhandle(h), buf, DWORD(std::min(n, PIECE)), &got, nullptr)) return got;
    // The other end of a pipe closed: the end of the input.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    if (interrupted()) continue;
    lasterrno();
    return -1;
  }
}

ptrdiff_t xpread(Handle h, void* buf, size_t n, int64_t offset) {
  for (;;) {
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    DWORD got = 0;
    // On a handle opened for synchronous use this also moves its position,
    // which the stream allows for.
    if (::ReadFile(winhandle(h), buf, DWORD(std::min(n, PIECE)), &got, &at)) return got;
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    if (interrupted()) continue;
    lasterrno();
    return -1;
  }
}

ptrdiff_t xwrite(Handle h, const void* buf, size_t n) {
  for (;;) {
    DWORD put = 0;
    if (::WriteFile(winhandle(h), buf, DWORD(std::min(n, PIECE)), &put, nullptr)) return put;
    if (interrupted()) continue;
    lasterrno();
    return -1;
  }
}

bool seekto(Handle h, int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (::SetFilePointerEx(winhandle(h), to, nullptr, FILE_BEGIN)) return true;
  lasterrno();
  return false;
}

bool sizeof_open(Handle h, int64_t& size) {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(winhandle(h), &s)) {
    lasterrno();
    return false;
  }
  size = s.QuadPart;
  return true;
}

int closehandle(Handle h) {
  if (::CloseHandle(winhandle(h))) return 0;
  lasterrno();
  return -1;
}

Handle openport(Kind kind) {
  const char* var = kind == Kind::Prn ? "MOXLAR_PRN" : "MOXLAR_AUX";
  const char* dflt = kind == Kind::Prn ? "LPT1" : "COM1";
  const char* text = getvar(var);
  std::string path = text && *text ? text : dflt;
  // A device of the host (LPT1, COM1, \\.\...) must be there; a missing
  // file is created.
  const bool device = devicekind(path.c_str()) != Kind::File || path.compare(0, 4, "\\\\.\\") == 0;
  HANDLE h = ::CreateFileW(device ? wide(path).c_str() : longpath(keptform(wide(path))).c_str(),
                           FILE_APPEND_DATA | SYNCHRONIZE, SHAREALL, nullptr,
                           device ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    seterror(lasterrno());
    critical_device();
  }
  return handleof(h);
}

bool openfile(const Resolved& where, const char* dosname, OpenMode mode, Opened& out) {
  const bool r = mode.read, w = mode.write, a = mode.append, plus = mode.plus;
  // An entry found only by another letter case or its short alias is not
  // the file of this name: it would be opened, or emptied, in its place.
  if (!where.regular) {
    std::string own = ownname(where.path);
    if (!own.empty() && own != lastof(where.path)) {
      seterror(r && !plus ? ENOENT : EACCES);
      if (r && !plus) notemissing(dosname);
      return false;
    }
  }
  DWORD access = plus ? GENERIC_READ | GENERIC_WRITE : r ? GENERIC_READ : GENERIC_WRITE;
  if (a) access = FILE_APPEND_DATA | SYNCHRONIZE | (plus ? GENERIC_READ : 0);
  DWORD disposition = w ? CREATE_ALWAYS : a ? OPEN_ALWAYS : OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // A pinned file exists already, and is opened only as itself, never
  // through a link; it is emptied once it is known to be the right one.
  if (where.pinned) {
    disposition = OPEN_EXISTING;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE h;
  for (;;) {
    h = ::CreateFileW(longpath(where.path).c_str(), access, SHAREALL, nullptr, disposition, flags,
                      nullptr);
    if (h != INVALID_HANDLE_VALUE || !interrupted()) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    int e = errnoof(code);
    // A directory of that name.
    if (code == ERROR_ACCESS_DENIED && isdir(where.path)) e = EISDIR;
    return openfailed(e, where, dosname, mode);
  }
  Info info;
  int refused = 0;
  if (!infoof(h, info))
    refused = lasterrno();
  else if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    refused = EISDIR;
  else if (::GetFileType(h) != FILE_TYPE_DISK)
    refused = ENOENT;  // a device is no file
  else if (where.pinned && !(info.id == where.pin))
    refused = ENOENT;  // not the file the name was pinned to
  else if (where.pinned && w && !::SetEndOfFile(h))
    refused = lasterrno();
  if (refused != 0) return openrefused(handleof(h), refused, where);
  opened(where, dosname, mode, filestate(info));
  out.regular = true;
  out.h = handleof(h);
  if (a) out.end = info.size;
  return true;
}

size_t parklimit() {
  // Handles are limited by memory alone; a generous share of them.
  return 16384;
}

}  // namespace dos::host
