// The POSIX host's part of deleting and renaming files by their DOS names
// and of telling whether two names stand for one file (the steps are
// files.cc's).
#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/posix.h"

namespace dos {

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

namespace host {

int removable(const Resolved& where) {
  struct stat st;
  if (::lstat(where.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  // A pinned name deletes only the file it was pinned to.
  if (where.pinned && (::lstat(where.path.c_str(), &st) != 0 || !(idof(st) == where.pin)))
    return ENOENT;
  return 0;
}

// The resolution found the target's entry in any case; its host spelling
// exists if any spelling does.
bool taken(const std::string& path) { return exists(path); }

Same samefound(const Resolved& rx, const Resolved& ry) {
  // What the kept listings know spares asking the host: an object file
  // checked against the library it goes into, an extracted module's file
  // against the library it comes from.
  FileId ix, iy;
  const EntryIs kx = knownentry(rx, &ix), ky = knownentry(ry, &iy);
  if (kx == EntryIs::File && ky == EntryIs::File) return ix == iy ? Same::Yes : Same::No;
  if ((kx == EntryIs::File && ky == EntryIs::Absent) ||
      (kx == EntryIs::Absent && ky == EntryIs::File))
    return Same::No;
  const std::string& x = rx.path;
  const std::string& y = ry.path;
  struct stat sx, sy;
  const bool hasx = ::stat(x.c_str(), &sx) == 0, hasy = ::stat(y.c_str(), &sy) == 0;
  // The next question about either is answered from the listings.
  if (hasx) noteid(x, idof(sx));
  if (hasy) noteid(y, idof(sy));
  if (hasx && hasy) return sameid(sx, sy) ? Same::Yes : Same::No;
  return hasx || hasy ? Same::No : Same::Neither;
}

}  // namespace host

}  // namespace dos
