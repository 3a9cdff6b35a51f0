// Deleting and renaming files by their DOS names on Windows, and the text
// for the last failure: the C run-time's text for the errno that the
// Windows error stands for. Rename never replaces: a target that exists in
// any letter case fails, as it does on DOS.
#include <errno.h>

#include <cstring>

#include "platform/windows/win.h"

namespace dos {

namespace {

bool sameletters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (host::upper(a[i]) != host::upper(b[i])) return false;
  return true;
}

// The attributes of the entry at path, links followed: false when there
// is none.
bool quick(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(host::longpath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// The identity of the entry at path, links followed.
bool idof(const std::string& path, host::FileId& id) {
  HANDLE h = host::openentry(path, false);
  if (h == INVALID_HANDLE_VALUE) return false;
  host::Info info;
  bool ok = host::infoof(h, info);
  ::CloseHandle(h);
  id = info.id;
  return ok;
}

}  // namespace

int remove(const char* dosname) {
  breakpoll();
  host::Resolved where = host::resolve(dosname);
  if (where.kind != host::Kind::File) {
    host::seterror(EACCES);
    return -1;
  }
  if (!where.mapped) {
    host::seterror(ENOENT);
    return -1;
  }
  if (!host::exists(where.path)) {
    host::seterror(ENOENT);
    return -1;
  }
  if (host::isdir(where.path)) {
    host::seterror(EISDIR);
    return -1;
  }
  // A pinned name deletes only the file it was pinned to.
  if (where.pinned) {
    host::FileId id;
    HANDLE h = host::openentry(where.path, true);
    host::Info info;
    bool same = h != INVALID_HANDLE_VALUE && host::infoof(h, info) && info.id == where.pin;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!same) {
      host::seterror(ENOENT);
      return -1;
    }
  }
  host::release(where.path);
  if (!::DeleteFileW(host::longpath(where.path).c_str())) {
    int e = host::lasterrno();
    host::seterror(e);
    if (e == EIO) host::critical_disk(where.drive);
    return -1;
  }
  host::changed(where.path);
  return 0;
}

// No FIFO lies in a directory here, and a device never resolves to a
// file: what the run wrote under a file name is a regular file it made or
// emptied.
int dropoutput(const char* dosname) { return remove(dosname); }

int rename(const char* from, const char* to) {
  breakpoll();
  host::Resolved src = host::resolve(from);
  host::Resolved dst = host::resolve(to);
  if (src.kind != host::Kind::File || dst.kind != host::Kind::File) {
    host::seterror(EACCES);
    return -1;
  }
  if (!src.mapped || !dst.mapped) {
    host::seterror(ENOENT);
    return -1;
  }
  if (src.drive != dst.drive) {
    host::seterror(EXDEV);
    return -1;
  }
  if (!host::exists(src.path)) {
    host::seterror(ENOENT);
    return -1;
  }
  // Resolution already found the target's entry in any case; the host
  // finds it by any spelling too.
  if (::GetFileAttributesW(host::longpath(dst.path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    host::seterror(EEXIST);
    return -1;
  }
  host::release(src.path);
  if (!::MoveFileExW(host::longpath(src.path).c_str(), host::longpath(dst.path).c_str(), 0)) {
    int e = host::lasterrno();
    host::seterror(e);
    if (e == EIO) host::critical_disk(src.drive);
    return -1;
  }
  host::changed(src.path);
  host::changed(dst.path);
  return 0;
}

namespace {

// samefile() of the names that resolved to x and y.
bool sameresolved(const host::Resolved& x, const host::Resolved& y) {
  if (x.kind != host::Kind::File || y.kind != host::Kind::File || !x.mapped || !y.mapped)
    return false;
  if (x.path == y.path) return true;
  // What the entries' attributes tell comes without opening them, which
  // costs the host far more: one file has one size and one time stamp.
  WIN32_FILE_ATTRIBUTE_DATA ax, ay;
  const bool hasx = quick(x.path, ax), hasy = quick(y.path, ay);
  if (hasx != hasy) return false;
  if (hasx && (ax.nFileSizeLow != ay.nFileSizeLow || ax.nFileSizeHigh != ay.nFileSizeHigh ||
               ax.ftLastWriteTime.dwLowDateTime != ay.ftLastWriteTime.dwLowDateTime ||
               ax.ftLastWriteTime.dwHighDateTime != ay.ftLastWriteTime.dwHighDateTime))
    return false;
  host::FileId ix, iy;
  if (hasx) return idof(x.path, ix) && idof(y.path, iy) && ix == iy;
  // Neither is there yet: made by one name, the file is found by the other
  // when both lie in one directory (by its identity, whatever path leads
  // there) and their last components differ in letter case only.
  auto [xdir, xname] = host::splitpath(x.path);
  auto [ydir, yname] = host::splitpath(y.path);
  if (!sameletters(xname, yname)) return false;
  if (idof(xdir, ix) && idof(ydir, iy)) return ix == iy;
  return sameletters(xdir, ydir);
}

}  // namespace

bool samefile(const char* a, const char* b) {
  breakpoll();
  host::Resolved x = host::resolve(a);
  host::Resolved y = host::resolve(b);
  return sameresolved(x, y);
}

size_t firstsamefile(const char* b, const char* const* names, size_t n) {
  host::Resolved y;
  for (size_t i = 0; i < n; ++i) {
    breakpoll();
    host::Resolved x = host::resolve(names[i]);
    if (i == 0) y = host::resolve(b);
    if (sameresolved(x, y)) return i;
  }
  return n;
}

}  // namespace dos
