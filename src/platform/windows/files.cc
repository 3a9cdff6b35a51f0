// The Windows host's part of deleting and renaming files by their DOS
// names and of telling whether two names stand for one file (the steps
// are files.cc's).
#include <errno.h>

#include "platform/windows/win.h"

namespace dos {

// No FIFO lies in a directory here, and a device never resolves to a
// file: what the run wrote under a file name is a regular file it made or
// emptied.
int dropoutput(const char* dosname) { return remove(dosname); }

namespace host {

namespace {

// The attributes of the entry at path, links followed: false when there
// is none.
bool quick(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(longpath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

int removable(const Resolved& where) {
  if (!exists(where.path)) return ENOENT;
  if (isdir(where.path)) return EISDIR;
  // A pinned name deletes only the file it was pinned to.
  if (where.pinned) {
    HANDLE h = openentry(where.path, true);
    Info info;
    bool same = h != INVALID_HANDLE_VALUE && infoof(h, info) && info.id == where.pin;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!same) return ENOENT;
  }
  return 0;
}

// The host finds an entry by any spelling.
bool taken(const std::string& path) {
  return ::GetFileAttributesW(longpath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Same samefound(const Resolved& rx, const Resolved& ry) {
  const std::string& x = rx.path;
  const std::string& y = ry.path;
  // What the entries' attributes tell comes without opening them, which
  // costs the host far more: one file has one size and one time stamp.
  WIN32_FILE_ATTRIBUTE_DATA ax, ay;
  const bool hasx = quick(x, ax), hasy = quick(y, ay);
  if (hasx != hasy) return Same::No;
  if (!hasx) return Same::Neither;
  if (ax.nFileSizeLow != ay.nFileSizeLow || ax.nFileSizeHigh != ay.nFileSizeHigh ||
      ax.ftLastWriteTime.dwLowDateTime != ay.ftLastWriteTime.dwLowDateTime ||
      ax.ftLastWriteTime.dwHighDateTime != ay.ftLastWriteTime.dwHighDateTime)
    return Same::No;
  FileState sx, sy;
  return stateat(x, sx, false) && stateat(y, sy, false) && sx.id == sy.id ? Same::Yes : Same::No;
}

}  // namespace host

}  // namespace dos
