// Deleting and renaming files by their DOS names, and whether two names
// stand for one file. Rename never replaces: a target that exists in any
// letter case fails, as it does on DOS.
#include <errno.h>

#include <string>

#include "platform/files.h"
#include "platform/host.h"

namespace dos {

namespace {

bool sameletters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (host::upper(a[i]) != host::upper(b[i])) return false;
  return true;
}

// A deletion or rename refused with the error e: -1.
int refuse(int e) {
  host::seterror(e);
  return -1;
}

// A failed deletion or rename of a file of drive: -1, a disk error being
// critical.
int failed(int e, int drive) {
  host::seterror(e);
  if (e == EIO) host::critical_disk(drive);
  return -1;
}

}  // namespace

int remove(const char* dosname) {
  breakpoll();
  host::Resolved where = host::resolve(dosname);
  if (where.kind != host::Kind::File) return refuse(EACCES);
  if (!where.mapped) return refuse(ENOENT);
  if (const int e = host::removable(where); e != 0) return refuse(e);
  const bool gone = host::deletefile(where.path, false);
  const int e = errno;
  if (host::OPENPINS) host::release(where.path);
  if (!gone) return failed(e, where.drive);
  // Where an open file keeps its name until it is closed, the name may
  // still be listed.
  if (host::OPENPINS)
    host::changed(where.path);
  else
    host::removed(where.path);
  return 0;
}

int rename(const char* from, const char* to) {
  breakpoll();
  host::Resolved src = host::resolve(from);
  host::Resolved dst = host::resolve(to);
  if (src.kind != host::Kind::File || dst.kind != host::Kind::File) return refuse(EACCES);
  if (!src.mapped || !dst.mapped) return refuse(ENOENT);
  if (src.drive != dst.drive) return refuse(EXDEV);
  if (!host::exists(src.path)) return refuse(ENOENT);
  // Resolution already found the target's entry in any case.
  if (host::taken(dst.path)) return refuse(EEXIST);
  if (host::OPENPINS) host::release(src.path);
  if (const int e = host::movefile(src.path, dst.path); e != 0) return failed(e, src.drive);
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
  if (const host::Same s = host::samefound(x, y); s != host::Same::Neither)
    return s == host::Same::Yes;
  // Neither is there yet: made by one name, the file is found by the other
  // when both lie in one directory (by its identity, whatever path leads
  // there) and their last components differ in letter case only.
  auto [xdir, xname] = host::splitpath(x.path);
  auto [ydir, yname] = host::splitpath(y.path);
  if (!sameletters(xname, yname)) return false;
  host::FileState sx, sy;
  if (host::stateat(xdir, sx, false) && host::stateat(ydir, sy, false)) return sx.id == sy.id;
  return sameletters(xdir, ydir);
}

}  // namespace

EnvHold::EnvHold() { host::holdenv(true); }
EnvHold::~EnvHold() { host::holdenv(false); }

bool samefile(const char* a, const char* b) {
  breakpoll();
  const EnvHold hold;
  const host::Resolved x = host::resolve(a);
  // Compared before another name is resolved.
  return sameresolved(x, host::lookup(b));
}

size_t firstsamefile(const char* b, const char* const* names, size_t n) {
  if (n == 0) return n;
  breakpoll();
  const EnvHold hold;
  const host::Resolved first = host::resolve(names[0]);
  const host::Resolved y = host::resolve(b);
  if (sameresolved(first, y)) return 0;
  for (size_t i = 1; i < n; ++i) {
    breakpoll();
    // Compared before the next name is resolved.
    if (sameresolved(host::lookup(names[i]), y)) return i;
  }
  return n;
}

}  // namespace dos
