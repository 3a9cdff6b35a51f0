// Writing libraries so that none is ever lost: the claims that keep two
// runs from writing one library, what the run first read under each name,
// the pinned temporary file of an update in place, and the commit that
// puts the new library in the old one's place. The order of the steps is
// the same on every host; the host's calls come through host.h.
//
// The commit never leaves the library's name empty: the old library gets a
// second name (the backup) before the finished temporary file is renamed
// over it, which the host does in one step. This is the one place where
// the program replaces a name on purpose; the DOS rename service still
// never does.
//
// A claim is a lock that the host drops when the process ends, however it
// ends; it belongs to the open file, so the streams that the rebuild opens
// and closes on the same file never drop it.
#include <errno.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host.h"
#include "platform/texthash.h"

namespace dos {

namespace {

using host::FileState;
using host::Handle;
using host::Is;
using host::Lock;
using host::NOHANDLE;

// What a file was when the run first opened it for reading.
struct Seen {
  bool present = false;
  FileState st;
};

// The same file, and for a regular file the same contents as far as size
// and modification time tell. What passes through a FIFO changes its times
// and leaves nothing behind, so only its identity counts.
bool same(const Seen& s, const FileState& st) {
  if (!s.present || !(s.st.id == st.id)) return false;
  return s.st.type != Is::Regular || (s.st.size == st.size && s.st.mtime == st.mtime);
}

// Every open for reading adds to it (each object of a build), and only
// the few checks of a step's end search it: a log in one block of text,
// not a map, and the first record of a name is what the run first saw.
class SeenLog {
 public:
  void add(const char* name, const Seen& s) {
    const size_t n = std::strlen(name);
    const size_t at = text_.size();
    text_.append(name, n);
    recs_.push_back(Rec{at, n, s});
  }
  const Seen* find(const char* name) const {
    const size_t n = std::strlen(name);
    for (const Rec& r : recs_)
      if (r.len == n && std::memcmp(text_.data() + r.at, name, n) == 0) return &r.seen;
    return nullptr;
  }
  void clear() {
    recs_.clear();
    text_.clear();
  }

 private:
  struct Rec {
    size_t at;
    size_t len;
    Seen seen;
  };
  std::vector<Rec> recs_;
  std::string text_;
};

SeenLog& seen() {
  static auto* all = new SeenLog;
  return *all;
}

ByText<host::Resolved>& pins() {
  static auto* all = new ByText<host::Resolved>;
  return *all;
}

// Handles that hold the run's claims, open until the process ends, with
// the host path of their file.
struct Held {
  Handle h;
  std::string path;
};

std::vector<Held>& held() {
  static auto* all = new std::vector<Held>;
  return *all;
}

// The files that the run's claims made, or found missing when the run
// read the name, by DOS name: given up unwritten, they go again.
ByText<host::FileId>& claims() {
  static auto* all = new ByText<host::FileId>;
  return *all;
}

// The update in place under way.
struct Update {
  bool active = false;
  std::string libname;  // the library's DOS name
  std::string libpath;  // the host path it stands for
  std::string real;     // the library's file: the target when that is a link
  bool link = false;
  Seen ref;          // the library as the run read it
  std::string temp;  // the temporary file's host path
  host::FileId tempid;
  int drive = 2;
};

Update g_update;

// The claim's open file back, when it is not kept.
Claim giveup(Handle h, Lock l) {
  host::closehandle(h);
  return l == Lock::Busy ? Claim::Busy : Claim::Failed;
}

// A failure to make or remove a file of drive: a read-only disk is a
// critical error of the drive, as for any file created there.
Claim refused(int e, int drive) {
  host::seterror(e);
  if (e == EROFS || e == EIO) host::critical_disk(drive);
  return Claim::Failed;
}

// The file beside file named after it with the extension ext, the name
// in upper case as the program makes new names, or the host's spelling of
// that name when there is one.
std::string beside(const std::string& file, const char* ext) {
  auto [dir, base] = host::splitpath(file);
  size_t point = base.rfind('.');
  if (point != std::string::npos) base.resize(point);
  for (char& c : base) c = host::upper(c);
  return host::entryin(dir, base + ext);
}

// Removes the file at path when it is still the one open as h (which the
// caller closes then, so that the deletion completes where it waits for
// that).
void dropfile(const std::string& path, Handle h) {
  FileState mine, now;
  if (host::stateof(h, mine) && host::stateat(path, now, true) && mine.id == now.id &&
      host::deletefile(path, false))
    host::changed(path);
}

// Makes path the temporary file: a new empty file, locked, unless a FIFO
// is there (it is used as it is; made false). A leftover regular file that
// no run holds and a symbolic link are removed first, never followed.
Claim maketemp(const std::string& path, int drive, host::FileId& id, bool& made) {
  for (int tries = 0; tries < 16; ++tries) {
    FileState st;
    if (const int e = host::lookat(path, st); e != 0) {
      if (e != ENOENT) {
        host::seterror(e);
        return Claim::Failed;
      }
      Handle h = NOHANDLE;
      const int m = host::makenew(path, h, true);
      if (m == EEXIST) continue;
      if (m != 0) return refused(m, drive);
      host::created(path);
      Lock l = host::lockfile(h);
      FileState mine;
      if (l == Lock::Busy || l == Lock::Failed || !host::stateof(h, mine)) {
        if (l != Lock::Failed) host::seterror(errno);
        return giveup(h, l);
      }
      held().push_back(Held{h, path});
      id = mine.id;
      made = true;
      return Claim::Ok;
    }
    if (st.type == Is::Fifo) {
      id = st.id;
      made = false;
      return Claim::Ok;
    }
    if (st.type == Is::Directory) {
      host::seterror(EISDIR);
      return Claim::Failed;
    }
    if (st.type != Is::Regular && st.type != Is::Link) {
      host::seterror(EEXIST);  // a device or socket: not ours to remove
      return Claim::Failed;
    }
    // Held while it is removed, so no other run takes it meanwhile.
    Handle h = NOHANDLE;
    if (st.type == Is::Regular) {
      h = host::openheld(path);
      if (h != NOHANDLE && host::lockfile(h) == Lock::Busy) {
        host::closehandle(h);
        return Claim::Busy;
      }
    }
    if (host::OPENPINS && h != NOHANDLE) {
      host::closehandle(h);
      h = NOHANDLE;
    }
    const int e = host::removeentry(path, st);
    if (h != NOHANDLE) host::closehandle(h);
    if (e != 0 && e != ENOENT) return refused(e, drive);
    host::changed(path);
  }
  host::seterror(EEXIST);
  return Claim::Failed;
}

}  // namespace

namespace host {

bool pinnedname(const char* dosname, Resolved& r) {
  if (pins().empty()) return false;
  auto found = pins().find(dosname);
  if (found == pins().end()) return false;
  r = found->second;
  return true;
}

void noteread(const char* dosname, const FileState& st) { seen().add(dosname, Seen{true, st}); }

void notemissing(const char* dosname) { seen().add(dosname, Seen{}); }

void release(const std::string& path) {
  auto& all = held();
  for (size_t i = all.size(); i-- > 0;) {
    if (all[i].path != path) continue;
    closehandle(all[i].h);
    all.erase(all.begin() + long(i));
  }
}

Handle heldon(const std::string& path) {
  for (const Held& h : held())
    if (h.path == path) return h.h;
  return NOHANDLE;
}

void rehold(const std::string& path, Handle h) {
  for (Held& e : held())
    if (e.path == path) {
      e.h = h;
      return;
    }
}

}  // namespace host

bool unchanged(const char* dosname) {
  breakpoll();
  const Seen* found = seen().find(dosname);
  if (found == nullptr) return true;
  host::Resolved where = host::resolve(dosname);
  FileState st;
  bool present =
      where.kind == host::Kind::File && where.mapped && host::stateat(where.path, st, false);
  if (!found->present) return !present;
  return present && same(*found, st);
}

Claim claim(const char* dosname) {
  breakpoll();
  host::Resolved where = host::resolve(dosname);
  if (where.kind != host::Kind::File) return Claim::Ok;
  if (!where.mapped) {
    host::seterror(ENOENT);
    return Claim::Failed;
  }
  const Seen* found = seen().find(dosname);
  const bool wasmissing = found != nullptr && !found->present;
  for (int tries = 0; tries < 16; ++tries) {
    Handle h = NOHANDLE;
    bool made = false;
    switch (host::openclaimed(where.path, h)) {
      case host::Found::Opened:
        break;
      case host::Found::Again:
        continue;
      case host::Found::Other:
        return Claim::Ok;  // the open that writes it reports what is wrong
      case host::Found::Failed:
        host::seterror(errno);
        return Claim::Failed;
      case host::Found::Missing:
        if (const int e = host::makenew(where.path, h, false); e == EEXIST)
          continue;
        else if (e != 0)
          return refused(e, where.drive);
        made = true;
        host::created(where.path);
        break;
    }
    Lock l = host::lockfile(h);
    // A file made here that another run has locked is that run's to write
    // or remove; one that nobody holds goes with the failed claim.
    if (l == Lock::Failed && made) dropfile(where.path, h);
    if (l == Lock::Busy || l == Lock::Failed) return giveup(h, l);
    // The name must still hold the file just locked.
    FileState mine, now;
    if (!host::stateof(h, mine) || !host::stateat(where.path, now, false) || !(mine.id == now.id)) {
      host::closehandle(h);
      continue;
    }
    if (wasmissing && !made) {
      // Found missing, now an empty file that no run holds: what the claim
      // of another run left when it failed. It goes, so that no later run
      // takes it for a library.
      if (mine.type == Is::Regular && mine.size == 0) dropfile(where.path, h);
      host::closehandle(h);
      return Claim::Changed;
    }
    held().push_back(Held{h, where.path});
    if (made) claims()[dosname] = mine.id;
    return Claim::Ok;
  }
  return Claim::Busy;
}

void dropclaim(const char* dosname) {
  auto found = claims().find(dosname);
  if (found == claims().end()) return;
  const host::FileId id = found->second;
  claims().erase(found);
  host::Resolved where = host::resolve(dosname);
  FileState st;
  if (where.kind != host::Kind::File || !where.mapped || !host::stateat(where.path, st, true) ||
      st.type != Is::Regular || st.size != 0 || !(st.id == id))
    return;
  const bool gone = host::deletefile(where.path, false);
  if (host::OPENPINS) host::release(where.path);
  if (gone) host::changed(where.path);
}

Claim beginupdate(const char* libname, const char* tempname) {
  breakpoll();
  host::Resolved lib = host::resolve(libname);
  if (lib.kind != host::Kind::File || !lib.mapped) {
    host::seterror(ENOENT);
    return Claim::Failed;
  }
  const Seen* ref = seen().find(libname);
  Update u;
  u.libname = libname;
  u.libpath = lib.path;
  u.real = lib.path;
  u.drive = lib.drive;
  Handle h = NOHANDLE;
  if (const int e = host::openlibrary(lib.path, u.link, u.real, h); e != 0) {
    host::seterror(e);
    return e == ENOENT && ref ? Claim::Changed : Claim::Failed;
  }
  FileState st;
  if (u.real.empty() || !host::stateof(h, st)) {
    host::seterror(errno);
    host::closehandle(h);
    return Claim::Failed;
  }
  if (st.type == Is::Regular) {
    Lock l = host::lockfile(h);
    if (l == Lock::Busy || l == Lock::Failed) return giveup(h, l);
  }
  // Locked only now: the name must still hold the file that the run read.
  FileState now;
  if (!host::stateat(lib.path, now, false) || !(now.id == st.id) ||
      (ref != nullptr && !same(*ref, st))) {
    host::closehandle(h);
    return Claim::Changed;
  }
  held().push_back(Held{h, u.real});
  u.ref = ref != nullptr ? *ref : Seen{true, st};

  pins().erase(tempname);
  u.temp = u.link ? beside(u.real, ".$$$") : host::resolve(tempname).path;
  if (u.temp == u.real) {
    host::seterror(EEXIST);
    return Claim::Failed;
  }
  bool made = false;
  Claim temp = maketemp(u.temp, u.drive, u.tempid, made);
  if (temp != Claim::Ok) return temp;
  host::Resolved pin;
  pin.kind = host::Kind::File;
  pin.drive = lib.drive;
  pin.path = u.temp;
  pin.pinned = true;
  pin.pin = u.tempid;
  pins()[tempname] = pin;
  // Given up unwritten, the temporary file goes again; a FIFO found there
  // is not the run's.
  if (made) claims()[tempname] = u.tempid;
  u.active = true;
  g_update = u;
  return Claim::Ok;
}

namespace {

// Still the library that the run read, under its name and where it lies
// (lib: what it is now).
bool stillread(const Update& u, FileState& lib) {
  if (!host::stateat(u.libpath, lib, false) || !same(u.ref, lib)) return false;
  return !u.link || host::realof(u.libpath) == u.real;
}

// Opens the finished temporary file of the update: the very file made for
// it, a plain file. 0, or the error (tfd open or not).
int finished(const Update& u, Handle& tfd, FileState& tmp) {
  tfd = host::openfinished(u.temp);
  if (tfd == NOHANDLE) return errno;
  if (!host::stateof(tfd, tmp)) return errno;
  if (!(tmp.id == u.tempid)) return ENOENT;
  if (tmp.type != Is::Regular) return EINVAL;
  return 0;
}

// Gives the library its second name, made: the backup's name, or with an
// older backup there, a name of its own beside it. 0, or the error.
int secondname(const Update& u, const FileState& lib, const std::string& backup, bool older,
               std::string& made) {
  for (int k = 0;; ++k) {
    // Appended piece by piece: GCC 12 warns falsely (restrict) on a sum.
    std::string name = backup;
    if (older) {
      name += '.';
      name += std::to_string(host::processid());
      if (k > 0) {
        name += '-';
        name += std::to_string(k);
      }
    }
    const int e = host::linkorcopy(u.real, name, lib);
    if (e == EEXIST && older && k < 16) continue;
    if (e != 0) return e;
    made = name;
    host::changed(made);
    return 0;
  }
}

// Whether a backup is there already (older), and whether it is the
// library itself (the link of a run that ended before its switch), which
// is the backup already: a new link could not always take its name, as on
// Windows a name deleted while the file is open under another may stay
// until that closes. EISDIR for a directory of that name.
int olderbackup(const std::string& backup, const FileState& lib, bool& older, bool& itself) {
  FileState old;
  older = host::stateat(backup, old, true);
  if (older && old.type == Is::Directory) return EISDIR;
  itself = older && old.id == lib.id;
  if (itself) older = false;
  return 0;
}

}  // namespace

Claim commitupdate(const char* libname, const char* tempname, const char* backupname) {
  Update& u = g_update;
  if (!u.active || u.libname != libname || pins().count(tempname) == 0) {
    host::seterror(EINVAL);
    return Claim::Failed;
  }
  Handle tfd = NOHANDLE;
  std::string made;
  auto dropmade = [&] {
    if (made.empty()) return;
    host::deletefile(made, true);
    host::changed(made);
  };
  auto close = [&] {
    if (tfd != NOHANDLE) host::closehandle(tfd);
    tfd = NOHANDLE;
  };
  auto fail = [&](int e, bool drop = false) {
    if (drop) dropmade();
    close();
    host::seterror(e);
    if (e == EIO) host::critical_disk(u.drive);
    return Claim::Failed;
  };

  // Still the library that the run read: asked before its backup is made,
  // and again right before the switch, after the long flush of the new
  // data.
  FileState lib;
  if (!stillread(u, lib)) return Claim::Changed;
  FileState tmp;
  if (const int e = finished(u, tfd, tmp); e != 0) return fail(e);

  // The old library's second name, in place of an older backup. With an
  // older backup there, the new one is made under a name of its own and
  // takes the backup's name only once it is complete: a copy that runs out
  // of space leaves the older backup as it was.
  std::string backup = u.link ? beside(u.real, ".BAK") : host::resolve(backupname).path;
  if (backup == u.real) return fail(EEXIST);  // a library named like its backup
  bool older = false, itself = false;
  if (const int e = olderbackup(backup, lib, older, itself); e != 0) return fail(e);
  if (!itself)
    if (const int e = secondname(u, lib, backup, older, made); e != 0) return fail(e);

  // What the library keeps on its file, then the data on the disk, then
  // the switch.
  if (const int e = host::settle(tfd, tmp, lib); e != 0) return fail(e, older);
  if (host::OPENPINS) close();
  if (!stillread(u, lib)) {
    dropmade();
    close();
    return Claim::Changed;
  }
  if (older) {
    int e = host::deletefile(backup, true) ? 0 : errno;
    if (e == 0) e = host::movefile(made, backup);
    if (e != 0) return fail(e, true);
    host::changed(backup);
  }
  if (const int e = host::replacefile(u.temp, u.real, lib); e != 0) return fail(e);
  for (Held& h : held())
    if (h.path == u.temp) h.path = u.real;
  host::changed(u.temp);
  host::changed(u.real);

  // Until the directory is on the disk, the switch may not be.
  if (const int e = host::syncdir(u.real); e != 0) {
    // The old library back under its name.
    host::replacefile(backup, u.real, lib);
    host::changed(backup);
    return fail(e);
  }
  close();
  u.active = false;
  return Claim::Ok;
}

void endclaims() {
  for (Held& h : held()) host::closehandle(h.h);
  held().clear();
  pins().clear();
  seen().clear();
  claims().clear();
  g_update = Update{};
}

}  // namespace dos
