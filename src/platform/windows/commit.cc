// Writing libraries so that none is ever lost, on Windows: the claims that
// keep two runs from writing one library, what the run first read under
// each name, the pinned temporary file of an update in place, and the
// commit that puts the new library in the old one's place.
//
// A claim is an exclusive byte-range lock far past the end of the file,
// where it keeps other runs' claims out without keeping anyone from
// reading or writing the file; the host drops it when the process ends,
// however it ends. Every handle is opened with all sharing modes, and the
// claim on a library is let go just before the finished file replaces it:
// a file open anywhere cannot be replaced or deleted here.
#include <errno.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windows/win.h"

namespace dos {

namespace {

constexpr DWORD SHAREALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The locked byte: far beyond any library's end.
constexpr DWORD LOCKHIGH = 0x40000000;

// What a file was when the run first opened it for reading.
struct Seen {
  bool present = false;
  host::FileId id;
  int64_t size = 0;
  int64_t mtime = 0;
};

Seen seenof(const host::Info& info) {
  Seen s;
  s.present = true;
  s.id = info.id;
  s.size = info.size;
  s.mtime = info.mtime;
  return s;
}

bool same(const Seen& s, const host::Info& info) {
  return s.present && s.id == info.id && s.size == info.size && s.mtime == info.mtime;
}

std::unordered_map<std::string, Seen>& seen() {
  static auto* all = new std::unordered_map<std::string, Seen>;
  return *all;
}

std::unordered_map<std::string, host::Resolved>& pins() {
  static auto* all = new std::unordered_map<std::string, host::Resolved>;
  return *all;
}

// Handles that hold the run's claims, with the host path of their file.
struct Held {
  HANDLE h;
  std::string path;
};

std::vector<Held>& held() {
  static auto* all = new std::vector<Held>;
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

enum class Lock { Held, Busy, Failed };

Lock lockhandle(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = LOCKHIGH;
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return Lock::Held;
  DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Lock::Busy;
  host::seterror(host::errnoof(code));
  return Lock::Failed;
}

HANDLE openfile(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return ::CreateFileW(host::longpath(path).c_str(), access, SHAREALL, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// The entry at path, links followed: false when there is none.
bool infoat(const std::string& path, host::Info& info, bool nofollow = false) {
  HANDLE h = host::openentry(path, nofollow);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = host::infoof(h, info);
  ::CloseHandle(h);
  return ok;
}

// The file beside file named after it with the extension ext, the name
// in upper case as the program makes new names, or the host's spelling of
// that name when there is one.
std::string beside(const std::string& file, const char* ext) {
  auto [dir, base] = host::splitpath(file);
  size_t point = base.rfind('.');
  if (point != std::string::npos) base.resize(point);
  for (char& c : base) c = host::upper(c);
  std::string name = base + ext;
  std::string own = host::ownname(dir + "/" + name);
  return dir + "/" + (own.empty() ? name : own);
}

// Deletes the file at path, read-only or not.
bool deletefile(const std::string& path) {
  std::wstring w = host::longpath(path);
  DWORD a = ::GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (::DeleteFileW(w.c_str())) return true;
  int e = host::lasterrno();
  if (a != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(w.c_str(), a);
  errno = e;
  return false;
}

// The files that the run's claims made, by DOS name: given up unwritten,
// they go again.
std::unordered_map<std::string, host::FileId>& claims() {
  static auto* all = new std::unordered_map<std::string, host::FileId>;
  return *all;
}

// Removes the file at path when it is still the one open as h (which the
// caller closes then, so that the deletion completes).
void dropfile(const std::string& path, HANDLE h) {
  host::Info mine, now;
  if (host::infoof(h, mine) && infoat(path, now, true) && mine.id == now.id &&
      ::DeleteFileW(host::longpath(path).c_str()))
    host::changed(path);
}

// Makes path the temporary file: a new empty file, claimed. A leftover
// file that no run holds is removed first, a link too (never followed).
// A write-protected disk is a critical error of the drive, as for any
// file created there.
Claim maketemp(const std::string& path, int drive, host::FileId& id) {
  for (int tries = 0; tries < 16; ++tries) {
    DWORD a = ::GetFileAttributesW(host::longpath(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      HANDLE h = openfile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
      if (h == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_EXISTS) continue;
        int e = host::lasterrno();
        host::seterror(e);
        if (e == EROFS || e == EIO) host::critical_disk(drive);
        return Claim::Failed;
      }
      host::created(path);
      Lock l = lockhandle(h);
      host::Info info;
      if (l != Lock::Held || !host::infoof(h, info)) {
        ::CloseHandle(h);
        return l == Lock::Busy ? Claim::Busy : Claim::Failed;
      }
      held().push_back(Held{h, path});
      id = info.id;
      return Claim::Ok;
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      host::seterror(EISDIR);
      return Claim::Failed;
    }
    // Held while it is removed, so no other run takes it meanwhile.
    HANDLE h = INVALID_HANDLE_VALUE;
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      h = openfile(path, GENERIC_READ, OPEN_EXISTING);
      if (h != INVALID_HANDLE_VALUE && lockhandle(h) == Lock::Busy) {
        ::CloseHandle(h);
        return Claim::Busy;
      }
    }
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!deletefile(path) && errno != ENOENT) {
      int e = errno;
      host::seterror(e);
      if (e == EROFS || e == EIO) host::critical_disk(drive);
      return Claim::Failed;
    }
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

void noteread(const char* dosname, const Info& info) { seen().emplace(dosname, seenof(info)); }

void notemissing(const char* dosname) { seen().emplace(dosname, Seen{}); }

void release(const std::string& path) {
  auto& all = held();
  for (size_t i = all.size(); i-- > 0;) {
    if (all[i].path != path) continue;
    ::CloseHandle(all[i].h);
    all.erase(all.begin() + long(i));
  }
}

}  // namespace host

bool unchanged(const char* dosname) {
  breakpoll();
  auto found = seen().find(dosname);
  if (found == seen().end()) return true;
  host::Resolved where = host::resolve(dosname);
  host::Info info;
  bool present = where.kind == host::Kind::File && where.mapped && infoat(where.path, info);
  if (!found->second.present) return !present;
  return present && same(found->second, info);
}

Claim claim(const char* dosname) {
  breakpoll();
  host::Resolved where = host::resolve(dosname);
  if (where.kind != host::Kind::File) return Claim::Ok;
  if (!where.mapped) {
    host::seterror(ENOENT);
    return Claim::Failed;
  }
  auto found = seen().find(dosname);
  const bool wasmissing = found != seen().end() && !found->second.present;
  for (int tries = 0; tries < 16; ++tries) {
    bool made = false;
    HANDLE h = openfile(where.path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) {
        // The open that writes it reports what is wrong with anything else.
        if (code != ERROR_PATH_NOT_FOUND) return Claim::Ok;
        host::seterror(host::errnoof(code));
        return Claim::Failed;
      }
      h = openfile(where.path, GENERIC_READ, CREATE_NEW);
      if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
      if (h == INVALID_HANDLE_VALUE) {
        int e = host::lasterrno();
        host::seterror(e);
        if (e == EROFS || e == EIO) host::critical_disk(where.drive);
        return Claim::Failed;
      }
      made = true;
      host::created(where.path);
    }
    Lock l = lockhandle(h);
    // A file made here that another run has locked is that run's to write
    // or remove; one that nobody holds goes with the failed claim.
    if (l == Lock::Failed && made) dropfile(where.path, h);
    if (l != Lock::Held) {
      ::CloseHandle(h);
      return l == Lock::Busy ? Claim::Busy : Claim::Failed;
    }
    // The name must still hold the file just locked.
    host::Info mine, now;
    if (!host::infoof(h, mine) || !infoat(where.path, now) || !(mine.id == now.id)) {
      ::CloseHandle(h);
      continue;
    }
    if (wasmissing && !made) {
      // Found missing, now an empty file that no run holds: what the claim
      // of another run left when it failed. It goes, so that no later run
      // takes it for a library.
      if (mine.size == 0 && (mine.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        dropfile(where.path, h);
      ::CloseHandle(h);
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
  host::Info info;
  if (where.kind != host::Kind::File || !where.mapped || !infoat(where.path, info, true) ||
      (info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.size != 0 || !(info.id == id))
    return;
  // The claim's own handle first: an open file is not deleted here.
  host::release(where.path);
  if (::DeleteFileW(host::longpath(where.path).c_str())) host::changed(where.path);
}

Claim beginupdate(const char* libname, const char* tempname) {
  breakpoll();
  host::Resolved lib = host::resolve(libname);
  if (lib.kind != host::Kind::File || !lib.mapped) {
    host::seterror(ENOENT);
    return Claim::Failed;
  }
  auto found = seen().find(libname);
  const Seen* ref = found == seen().end() ? nullptr : &found->second;
  Update u;
  u.libname = libname;
  u.libpath = lib.path;
  u.real = lib.path;
  u.drive = lib.drive;
  DWORD a = ::GetFileAttributesW(host::longpath(lib.path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    int e = host::lasterrno();
    host::seterror(e);
    return e == ENOENT && ref ? Claim::Changed : Claim::Failed;
  }
  u.link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  HANDLE h = openfile(lib.path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    int e = host::lasterrno();
    host::seterror(e);
    return e == ENOENT && ref ? Claim::Changed : Claim::Failed;
  }
  if (u.link) {
    u.real = host::finalpath(h);
    if (u.real.empty()) {
      host::seterror(host::lasterrno());
      ::CloseHandle(h);
      return Claim::Failed;
    }
  }
  host::Info st;
  if (!host::infoof(h, st)) {
    host::seterror(host::lasterrno());
    ::CloseHandle(h);
    return Claim::Failed;
  }
  Lock l = lockhandle(h);
  if (l != Lock::Held) {
    ::CloseHandle(h);
    return l == Lock::Busy ? Claim::Busy : Claim::Failed;
  }
  // Locked only now: the name must still hold the file that the run read.
  host::Info now;
  if (!infoat(lib.path, now) || !(now.id == st.id) || (ref != nullptr && !same(*ref, st))) {
    ::CloseHandle(h);
    return Claim::Changed;
  }
  held().push_back(Held{h, u.real});
  u.ref = ref != nullptr ? *ref : seenof(st);

  pins().erase(tempname);
  u.temp = u.link ? beside(u.real, ".$$$") : host::resolve(tempname).path;
  if (u.temp == u.real) {
    host::seterror(EEXIST);
    return Claim::Failed;
  }
  Claim made = maketemp(u.temp, u.drive, u.tempid);
  if (made != Claim::Ok) return made;
  host::Resolved pin;
  pin.kind = host::Kind::File;
  pin.drive = lib.drive;
  pin.path = u.temp;
  pin.pinned = true;
  pin.pin = u.tempid;
  pins()[tempname] = pin;
  // Given up unwritten, the temporary file goes again.
  claims()[tempname] = u.tempid;
  u.active = true;
  g_update = u;
  return Claim::Ok;
}

namespace {

// Still the library that the run read, under its name and where it lies
// (lib: what it is now).
bool stillread(const Update& u, host::Info& lib) {
  if (!infoat(u.libpath, lib) || !same(u.ref, lib)) return false;
  if (!u.link) return true;
  HANDLE h = host::openentry(u.libpath, false);
  std::string real = h == INVALID_HANDLE_VALUE ? "" : host::finalpath(h);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  return real == u.real;
}

// The finished temporary file: the very file made for it, a plain file,
// opened for writing so that its data can be flushed; an errno on failure.
int finished(const Update& u, HANDLE& tfd) {
  tfd = openfile(u.temp, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (tfd == INVALID_HANDLE_VALUE) return host::lasterrno();
  host::Info tmp;
  if (!host::infoof(tfd, tmp)) return host::lasterrno();
  if (!(tmp.id == u.tempid)) return ENOENT;
  if ((tmp.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return EINVAL;
  return 0;
}

// What a file system without hard links, or without another one for this
// file, answers: then the backup is a copy. Any other failure (no room, no
// access) is one that a copy would meet as well.
bool nolinks(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_NOT_SAME_DEVICE || code == ERROR_TOO_MANY_LINKS ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// The old library's second name: a hard link, or a copy where the file
// system has none (FAT). With an older backup there, the new one is made
// under a name of its own (made) and takes the backup's name only once it
// is complete: a copy that runs out of space leaves the older backup as it
// was. An errno on failure.
int secondname(const Update& u, const std::string& backup, bool older, std::string& made) {
  for (int k = 0;; ++k) {
    std::string name = backup;
    if (older) {
      name += '.';
      name += std::to_string(::GetCurrentProcessId());
      if (k > 0) {
        name += '-';
        name += std::to_string(k);
      }
    }
    const std::wstring to = host::longpath(name), from = host::longpath(u.real);
    int e = 0;
    if (!::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        e = EEXIST;
      else if (!nolinks(code))
        e = host::errnoof(code);
      else if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) {
        e = host::lasterrno();
        // A copy cut short (no room) is no backup; the name was free.
        if (e != EEXIST) ::DeleteFileW(to.c_str());
      }
    }
    if (e == EEXIST && older && k < 16) continue;
    if (e != 0) return e;
    made = name;
    host::changed(made);
    return 0;
  }
}

// The made backup in place of the older one: an errno on failure.
int takebackup(const std::string& made, const std::string& backup) {
  if (!deletefile(backup)) return errno;
  if (!::MoveFileExW(host::longpath(made).c_str(), host::longpath(backup).c_str(), 0))
    return host::lasterrno();
  host::changed(backup);
  return 0;
}

// The switch: the temporary file renamed over the library, its read-only
// and other attributes coming along (a read-only file cannot be replaced,
// so the old library loses the attribute for the switch), every handle on
// the library closed first (the claim, and any stream kept). An errno on
// failure.
int switchover(Update& u, const host::Info& lib) {
  const std::wstring real = host::longpath(u.real);
  const DWORD attrs = lib.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  const bool readonly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  if (readonly)
    ::SetFileAttributesW(real.c_str(), lib.attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  host::release(u.real);
  closeparked();
  if (!::MoveFileExW(host::longpath(u.temp).c_str(), real.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    int e = host::lasterrno();
    if (readonly) ::SetFileAttributesW(real.c_str(), lib.attributes);
    return e;
  }
  for (Held& h : held())
    if (h.path == u.temp) h.path = u.real;
  if (attrs != 0) ::SetFileAttributesW(real.c_str(), attrs);
  host::changed(u.temp);
  host::changed(u.real);
  return 0;
}

}  // namespace

Claim commitupdate(const char* libname, const char* tempname, const char* backupname) {
  Update& u = g_update;
  if (!u.active || u.libname != libname || pins().count(tempname) == 0) {
    host::seterror(EINVAL);
    return Claim::Failed;
  }
  HANDLE tfd = INVALID_HANDLE_VALUE;
  std::string made;
  auto fail = [&](int e, bool dropmade = false) {
    if (tfd != INVALID_HANDLE_VALUE) ::CloseHandle(tfd);
    if (dropmade && !made.empty()) {
      deletefile(made);
      host::changed(made);
    }
    host::seterror(e);
    if (e == EIO) host::critical_disk(u.drive);
    return Claim::Failed;
  };
  // Asked before the backup is made, and again right before the switch,
  // after the long flush of the new data.
  host::Info lib;
  if (!stillread(u, lib)) return Claim::Changed;
  if (int e = finished(u, tfd)) return fail(e);
  std::string backup = u.link ? beside(u.real, ".BAK") : host::resolve(backupname).path;
  if (backup == u.real) return fail(EEXIST);  // a library named like its backup
  host::Info old;
  bool older = infoat(backup, old, true);
  if (older && (old.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(EISDIR);
  // An older backup that is the library itself (the link of a run that
  // ended before its switch) is the backup already. A new link in its
  // place could not take its name: a name deleted while the file is open
  // under another may stay until that closes.
  const bool itself = older && old.id == lib.id;
  if (itself)
    older = false;
  else if (int e = secondname(u, backup, older, made))
    return fail(e);
  // The data on the disk, then the switch.
  if (!::FlushFileBuffers(tfd)) return fail(host::lasterrno(), older);
  ::CloseHandle(tfd);
  tfd = INVALID_HANDLE_VALUE;
  if (!stillread(u, lib)) {
    fail(0, true);
    return Claim::Changed;
  }
  if (older)
    if (int e = takebackup(made, backup)) return fail(e, true);
  if (int e = switchover(u, lib)) return fail(e);
  u.active = false;
  return Claim::Ok;
}

void endclaims() {
  for (Held& h : held()) ::CloseHandle(h.h);
  held().clear();
  pins().clear();
  seen().clear();
  claims().clear();
  g_update = Update{};
}

}  // namespace dos
