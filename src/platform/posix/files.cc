// Deleting and renaming files by their DOS names, and the host's text for
// the last failure. Rename never replaces: a target that exists in any
// letter case fails, as it does on DOS.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/posix/posix.h"

namespace dos {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool sameletters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char p, char q) {
           return host::upper(p) == host::upper(q);
         });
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
  struct stat st;
  if (::lstat(where.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    host::seterror(EISDIR);
    return -1;
  }
  // A pinned name deletes only the file it was pinned to.
  if (where.pinned && (::lstat(where.path.c_str(), &st) != 0 || !(host::idof(st) == where.pin))) {
    host::seterror(ENOENT);
    return -1;
  }
  if (::unlink(where.path.c_str()) != 0) {
    int e = errno;
    host::seterror(e);
    if (e == EIO) host::critical_disk(where.drive);
    return -1;
  }
  host::removed(where.path);
  return 0;
}

int dropoutput(const char* dosname) {
  host::Resolved where = host::resolve(dosname);
  struct stat st;
  if (where.kind == host::Kind::File && where.mapped && ::stat(where.path.c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode)) {
    host::seterror(EEXIST);  // the user's, not the run's
    return -1;
  }
  return remove(dosname);
}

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
  if (!exists(src.path)) {
    host::seterror(ENOENT);
    return -1;
  }
  // Resolution already found the target's entry in any case; its host
  // spelling exists if any spelling does.
  if (exists(dst.path)) {
    host::seterror(EEXIST);
    return -1;
  }
  if (::rename(src.path.c_str(), dst.path.c_str()) != 0) {
    int e = errno;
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
// What the kept listings know of an entry, once asked.
struct Known {
  bool asked = false;
  host::EntryIs is = host::EntryIs::Unknown;
  host::FileId id;
};

// yknown keeps what is known of y from one call to the next (one name
// checked against many).
bool sameresolved(const host::Resolved& x, const host::Resolved& y, Known& yknown) {
  if (x.kind != host::Kind::File || y.kind != host::Kind::File || !x.mapped || !y.mapped)
    return false;
  if (x.path == y.path) return true;
  // What the kept listings know spares asking the host: an object file
  // checked against the library it goes into, an extracted module's file
  // against the library it comes from.
  host::FileId ix;
  const host::EntryIs kx = host::knownentry(x.path, &ix);
  if (!yknown.asked) {
    yknown.is = host::knownentry(y.path, &yknown.id);
    yknown.asked = true;
  }
  const host::EntryIs ky = yknown.is;
  if (kx == host::EntryIs::File && ky == host::EntryIs::File) return ix == yknown.id;
  if ((kx == host::EntryIs::File && ky == host::EntryIs::Absent) ||
      (kx == host::EntryIs::Absent && ky == host::EntryIs::File))
    return false;
  struct stat sx, sy;
  const bool hasx = ::stat(x.path.c_str(), &sx) == 0, hasy = ::stat(y.path.c_str(), &sy) == 0;
  // The next question about either is answered from the listings.
  if (hasx) host::noteid(x.path, host::idof(sx));
  if (hasy) {
    host::noteid(y.path, host::idof(sy));
    yknown.asked = false;
  }
  if (hasx && hasy) return host::sameid(sx, sy);
  if (hasx || hasy) return false;
  // Neither is there yet: made by one name, the file is found by the other
  // when both lie in one directory (by its identity, whatever path leads
  // there) and their last components differ in letter case only.
  auto [xdir, xname] = host::splitpath(x.path);
  auto [ydir, yname] = host::splitpath(y.path);
  if (!sameletters(xname, yname)) return false;
  if (::stat(xdir.c_str(), &sx) == 0 && ::stat(ydir.c_str(), &sy) == 0) return host::sameid(sx, sy);
  return sameletters(xdir, ydir);
}

}  // namespace

bool samefile(const char* a, const char* b) {
  breakpoll();
  host::Resolved x = host::resolve(a);
  host::Resolved y = host::resolve(b);
  Known yknown;
  return sameresolved(x, y, yknown);
}

size_t firstsamefile(const char* b, const char* const* names, size_t n) {
  host::Resolved y;
  Known yknown;
  for (size_t i = 0; i < n; ++i) {
    breakpoll();
    host::Resolved x = host::resolve(names[i]);
    if (i == 0) y = host::resolve(b);
    if (sameresolved(x, y, yknown)) return i;
  }
  return n;
}

}  // namespace dos
