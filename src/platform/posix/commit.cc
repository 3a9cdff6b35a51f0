// Writing libraries so that none is ever lost: the advisory locks that keep
// two runs from writing one library, what the run first read under each
// name, the pinned temporary file of an update in place, and the commit
// that puts the new library in the old one's place.
//
// The commit never leaves the library's name empty: the old library gets a
// second name (the backup) before the finished temporary file is renamed
// over it, which the host does in one step. This is the one place where
// the program replaces a name on purpose; the DOS rename service still
// never does.
//
// Locks are flock(2) locks: they belong to the open file, so the streams
// that the rebuild opens and closes on the same file never drop them, and
// the system drops them when the process ends, however it ends.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/posix/posix.h"

namespace dos {

namespace {

// What a file was when the run first opened it for reading.
struct Seen {
  bool present = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
};

Seen seenof(const struct stat& st) {
  Seen s;
  s.present = true;
  s.regular = S_ISREG(st.st_mode);
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

// The same file, and for a regular file the same contents as far as size
// and modification time tell. What passes through a FIFO changes its times
// and leaves nothing behind, so only its identity counts.
bool same(const Seen& s, const struct stat& st) {
  if (!s.present || s.dev != st.st_dev || s.ino != st.st_ino) return false;
  return !s.regular || (s.size == st.st_size && s.mtime.tv_sec == st.st_mtim.tv_sec &&
                        s.mtime.tv_nsec == st.st_mtim.tv_nsec);
}

std::unordered_map<std::string, Seen>& seen() {
  static auto* all = new std::unordered_map<std::string, Seen>;
  return *all;
}

std::unordered_map<std::string, host::Resolved>& pins() {
  static auto* all = new std::unordered_map<std::string, host::Resolved>;
  return *all;
}

// Descriptors that hold the run's locks, open until the process ends.
std::vector<int>& held() {
  static auto* all = new std::vector<int>;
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
  dev_t tempdev = 0;
  ino_t tempino = 0;
  int drive = 2;
};

Update g_update;

enum class Lock { Held, Busy, None, Failed };

// Locks the open file fd exclusively, without waiting.
Lock lockfd(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Held;
  int e = errno;
  if (e == EWOULDBLOCK) return Lock::Busy;
  // A file system without locks: nothing to exclude others with.
  if (e == ENOLCK || e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP) return Lock::None;
  host::seterror(e);
  return Lock::Failed;
}

bool sameletters(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i)
    if (host::upper(a[i]) != host::upper(b[i])) return false;
  return a[i] == '\0' && i == b.size();
}

// The entry of directory dir that name stands for in any letter case, as
// DOS names find host files: the exact spelling, else the first match in
// byte order, else name itself.
std::string entryof(const std::string& dir, const std::string& name) {
  std::string full = (dir == "/" ? "" : dir) + "/";
  struct stat st;
  if (::lstat((full + name).c_str(), &st) == 0) return full + name;
  std::string best;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d))
      if (sameletters(e->d_name, name) && (best.empty() || e->d_name < best)) best = e->d_name;
    ::closedir(d);
  }
  return full + (best.empty() ? name : best);
}

// The file beside file named after it with the extension ext, the name
// in upper case as the program makes new names.
std::string beside(const std::string& file, const char* ext) {
  auto [dir, base] = host::splitpath(file);
  size_t point = base.rfind('.');
  if (point != std::string::npos) base.resize(point);
  for (char& c : base) c = host::upper(c);
  return entryof(dir, base + ext);
}

// Removes the file at path when it is still the one open as fd.
void dropfile(const std::string& path, int fd) {
  struct stat mine, now;
  if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &now) == 0 && host::sameid(mine, now) &&
      ::unlink(path.c_str()) == 0)
    host::changed(path);
}

// The files that the run's claims made, or found missing when the run
// read the name, by DOS name: given up unwritten, they go again.
std::unordered_map<std::string, host::FileId>& claims() {
  static auto* all = new std::unordered_map<std::string, host::FileId>;
  return *all;
}

// Makes path the temporary file: a new empty file, locked, unless a FIFO
// is there (it is used as it is). A leftover regular file that no run
// holds and a symbolic link are removed first, never followed.
// A read-only disk is a critical error of the drive, as for any file
// created there.
Claim maketemp(const std::string& path, int drive, dev_t& dev, ino_t& ino) {
  for (int tries = 0; tries < 16; ++tries) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        host::seterror(errno);
        return Claim::Failed;
      }
      int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        host::seterror(errno);
        if (errno == EROFS || errno == EIO) host::critical_disk(drive);
        return Claim::Failed;
      }
      host::created(path);
      Lock l = lockfd(fd);
      if (l == Lock::Busy || l == Lock::Failed || ::fstat(fd, &st) != 0) {
        if (l != Lock::Failed) host::seterror(errno);
        ::close(fd);
        return l == Lock::Busy ? Claim::Busy : Claim::Failed;
      }
      held().push_back(fd);
      dev = st.st_dev;
      ino = st.st_ino;
      return Claim::Ok;
    }
    if (S_ISFIFO(st.st_mode)) {
      dev = st.st_dev;
      ino = st.st_ino;
      return Claim::Ok;
    }
    if (S_ISDIR(st.st_mode)) {
      host::seterror(EISDIR);
      return Claim::Failed;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      host::seterror(EEXIST);  // a device or socket: not ours to remove
      return Claim::Failed;
    }
    // Held while it is removed, so no other run takes it meanwhile.
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 && lockfd(fd) == Lock::Busy) {
        ::close(fd);
        return Claim::Busy;
      }
    }
    struct stat again;
    bool still = ::lstat(path.c_str(), &again) == 0 && host::sameid(again, st);
    int e = still && ::unlink(path.c_str()) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (e != 0 && e != ENOENT) {
      host::seterror(e);
      if (e == EROFS || e == EIO) host::critical_disk(drive);
      return Claim::Failed;
    }
    host::changed(path);
  }
  host::seterror(EEXIST);
  return Claim::Failed;
}

// A second name for the old library where links are not to be had: a
// copy with its permission bits and, where possible, its owner.
bool copyfile(const std::string& from, const std::string& to, const struct stat& st) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    host::seterror(errno);
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    host::seterror(errno);
    ::close(in);
    return false;
  }
  bool ok = true;
  static char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (host::writeall(out, buf, size_t(n)) != size_t(n)) {
      ok = false;
      break;
    }
  }
  if (ok && ::fchown(out, st.st_uid, st.st_gid) != 0) (void)!::fchown(out, uid_t(-1), st.st_gid);
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  int e = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    host::seterror(e);
    ::unlink(to.c_str());
  }
  return ok;
}

// Link errors that mean the file system has no (more) hard links here.
bool nolinks(int e) {
  return e == EPERM || e == EXDEV || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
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

void noteread(const char* dosname, const struct stat& st) { seen().emplace(dosname, seenof(st)); }

void notemissing(const char* dosname) { seen().emplace(dosname, Seen{}); }

bool notafile(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

bool sameid(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace host

bool unchanged(const char* dosname) {
  breakpoll();
  auto found = seen().find(dosname);
  if (found == seen().end()) return true;
  host::Resolved where = host::resolve(dosname);
  struct stat st;
  bool present =
      where.kind == host::Kind::File && where.mapped && ::stat(where.path.c_str(), &st) == 0;
  if (!found->second.present) return !present;
  return present && same(found->second, st);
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
    struct stat st;
    int fd;
    bool made = false;
    if (::stat(where.path.c_str(), &st) == 0) {
      // The open that writes it reports what is wrong with anything else.
      if (!S_ISREG(st.st_mode)) return Claim::Ok;
      fd = ::open(where.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return Claim::Ok;
    } else if (errno == ENOENT) {
      fd = ::open(where.path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        int e = errno;
        // A symbolic link that leads nowhere: nothing can be made through it.
        if (e == EEXIST && ::lstat(where.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            ::stat(where.path.c_str(), &st) != 0 && errno == ENOENT)
          e = ENOENT;
        else if (e == EEXIST)
          continue;
        host::seterror(e);
        if (e == EROFS || e == EIO) host::critical_disk(where.drive);
        return Claim::Failed;
      }
      made = true;
      host::created(where.path);
    } else {
      host::seterror(errno);
      return Claim::Failed;
    }
    Lock l = lockfd(fd);
    // A file made here that another run has locked is that run's to write
    // or remove; one that nobody holds goes with the failed claim.
    if (l == Lock::Failed && made) dropfile(where.path, fd);
    if (l == Lock::Busy || l == Lock::Failed) {
      ::close(fd);
      return l == Lock::Busy ? Claim::Busy : Claim::Failed;
    }
    // The name must still hold the file just locked.
    struct stat mine, now;
    if (::fstat(fd, &mine) != 0 || ::stat(where.path.c_str(), &now) != 0 ||
        !host::sameid(mine, now)) {
      ::close(fd);
      continue;
    }
    if (wasmissing && !made) {
      // Found missing, now an empty file that no run holds: what the claim
      // of another run left when it failed. It goes, so that no later run
      // takes it for a library.
      if (S_ISREG(mine.st_mode) && mine.st_size == 0) dropfile(where.path, fd);
      ::close(fd);
      return Claim::Changed;
    }
    held().push_back(fd);
    if (made) claims()[dosname] = host::idof(mine);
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
  struct stat st;
  if (where.kind != host::Kind::File || !where.mapped || ::lstat(where.path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size != 0 || !(host::idof(st) == id))
    return;
  if (::unlink(where.path.c_str()) == 0) host::changed(where.path);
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
  struct stat st;
  if (::lstat(lib.path.c_str(), &st) != 0) {
    host::seterror(errno);
    return errno == ENOENT && ref ? Claim::Changed : Claim::Failed;
  }
  u.link = S_ISLNK(st.st_mode);
  if (u.link) {
    char real[PATH_MAX];
    if (::realpath(lib.path.c_str(), real) == nullptr) {
      host::seterror(errno);
      return errno == ENOENT && ref ? Claim::Changed : Claim::Failed;
    }
    u.real = real;
  }
  int fd = ::open(u.real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    host::seterror(errno);
    return errno == ENOENT && ref ? Claim::Changed : Claim::Failed;
  }
  if (::fstat(fd, &st) != 0) {
    host::seterror(errno);
    ::close(fd);
    return Claim::Failed;
  }
  if (S_ISREG(st.st_mode)) {
    Lock l = lockfd(fd);
    if (l == Lock::Busy || l == Lock::Failed) {
      ::close(fd);
      return l == Lock::Busy ? Claim::Busy : Claim::Failed;
    }
  }
  // Locked only now: the name must still hold the file that the run read.
  struct stat now;
  if (::stat(lib.path.c_str(), &now) != 0 || !host::sameid(now, st) ||
      (ref != nullptr && !same(*ref, st))) {
    ::close(fd);
    return Claim::Changed;
  }
  held().push_back(fd);
  u.ref = ref != nullptr ? *ref : seenof(st);

  pins().erase(tempname);
  u.temp = u.link ? beside(u.real, ".$$$") : host::resolve(tempname).path;
  if (u.temp == u.real) {
    host::seterror(EEXIST);
    return Claim::Failed;
  }
  Claim made = maketemp(u.temp, u.drive, u.tempdev, u.tempino);
  if (made != Claim::Ok) return made;
  host::Resolved pin;
  pin.kind = host::Kind::File;
  pin.drive = lib.drive;
  pin.path = u.temp;
  pin.pinned = true;
  pin.pin = host::FileId{uint64_t(u.tempdev), uint64_t(u.tempino)};
  pins()[tempname] = pin;
  // Given up unwritten, the temporary file goes again; a FIFO found there
  // is not the run's.
  if (::lstat(u.temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) claims()[tempname] = host::idof(st);
  u.active = true;
  g_update = u;
  return Claim::Ok;
}

namespace {

// Opens the finished temporary file of the update: the very file made for
// it, a plain file. 0, or the error (tfd open or not).
int opentemp(const Update& u, int& tfd, struct stat& tmp) {
  tfd = ::open(u.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (tfd < 0) return errno;
  if (::fstat(tfd, &tmp) != 0) return errno;
  if (tmp.st_dev != u.tempdev || tmp.st_ino != u.tempino) return ENOENT;
  if (!S_ISREG(tmp.st_mode)) return EINVAL;
  return 0;
}

// Gives the library its second name, made: the backup's name, or with an
// older backup there, a name of its own beside it. 0, or the error.
int secondname(const Update& u, const struct stat& lib, const std::string& backup, bool older,
               std::string& made) {
  for (int k = 0; made.empty(); ++k) {
    // Appended piece by piece: GCC 12 warns falsely (restrict) on a sum.
    std::string name = backup;
    if (older) {
      name += '.';
      name += std::to_string(::getpid());
      if (k > 0) {
        name += '-';
        name += std::to_string(k);
      }
    }
    int e = ::link(u.real.c_str(), name.c_str()) == 0 ? 0 : errno;
    if (e != 0 && nolinks(e)) e = copyfile(u.real, name, lib) ? 0 : errno;
    if (e == EEXIST && older && k < 16) continue;
    if (e != 0) return e;
    made = name;
    host::changed(made);
  }
  return 0;
}

// The library's owner and permissions on the finished file, then its data
// on the disk. 0, or the error.
int settle(int tfd, const struct stat& tmp, const struct stat& lib) {
  if ((tmp.st_uid != lib.st_uid || tmp.st_gid != lib.st_gid) &&
      ::fchown(tfd, lib.st_uid, lib.st_gid) != 0)
    (void)!::fchown(tfd, uid_t(-1), lib.st_gid);
  int e = ::fchmod(tfd, lib.st_mode & 07777) != 0 ? errno : 0;
  if (e == 0 && ::fsync(tfd) != 0 && errno != EINVAL) e = errno;
  return e;
}

// The directory that holds path, on the disk. 0, or the error.
int syncdir(const std::string& path) {
  const int dfd = ::open(host::splitpath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  const int e = ::fsync(dfd) != 0 && errno != EINVAL ? errno : 0;
  ::close(dfd);
  return e;
}

}  // namespace

Claim commitupdate(const char* libname, const char* tempname, const char* backupname) {
  Update& u = g_update;
  if (!u.active || u.libname != libname || pins().count(tempname) == 0) {
    host::seterror(EINVAL);
    return Claim::Failed;
  }
  int tfd = -1;
  auto fail = [&](int e) {
    if (tfd >= 0) ::close(tfd);
    host::seterror(e);
    if (e == EIO) host::critical_disk(u.drive);
    return Claim::Failed;
  };

  // Still the library that the run read, under its name and where it lies:
  // asked before its backup is made, and again right before the switch,
  // after the long flush of the new data.
  struct stat lib;
  auto stillread = [&] {
    if (::stat(u.libpath.c_str(), &lib) != 0 || !same(u.ref, lib)) return false;
    char real[PATH_MAX];
    return !u.link || (::realpath(u.libpath.c_str(), real) != nullptr && u.real == real);
  };
  if (!stillread()) return Claim::Changed;

  struct stat tmp;
  if (const int e = opentemp(u, tfd, tmp); e != 0) return fail(e);

  // The old library's second name, in place of an older backup. With an
  // older backup there, the new one is made under a name of its own and
  // takes the backup's name only once it is complete: a copy that runs out
  // of space leaves the older backup as it was.
  std::string backup = u.link ? beside(u.real, ".BAK") : host::resolve(backupname).path;
  if (backup == u.real) return fail(EEXIST);  // a library named like its backup
  struct stat old;
  const bool older = ::lstat(backup.c_str(), &old) == 0;
  if (older && S_ISDIR(old.st_mode)) return fail(EISDIR);
  std::string made;
  if (const int e = secondname(u, lib, backup, older, made); e != 0) return fail(e);
  auto dropmade = [&] {
    ::unlink(made.c_str());
    host::changed(made);
  };

  // The library's attributes, then the data on the disk, then the switch.
  int e = settle(tfd, tmp, lib);
  if (e != 0) {
    if (older) dropmade();
    return fail(e);
  }
  if (!stillread()) {
    dropmade();
    ::close(tfd);
    return Claim::Changed;
  }
  if (older) {
    if (::unlink(backup.c_str()) != 0 || ::rename(made.c_str(), backup.c_str()) != 0) {
      e = errno;
      dropmade();
      return fail(e);
    }
    host::changed(backup);
  }
  if (::rename(u.temp.c_str(), u.real.c_str()) != 0) return fail(errno);
  host::changed(u.temp);
  host::changed(u.real);

  // Until the directory is on the disk, the switch may not be.
  if ((e = syncdir(u.real)) != 0) {
    // The old library back under its name.
    ::rename(backup.c_str(), u.real.c_str());
    host::changed(backup);
    return fail(e);
  }
  ::close(tfd);
  u.active = false;
  return Claim::Ok;
}

void endclaims() {
  for (int fd : held()) ::close(fd);
  held().clear();
  pins().clear();
  seen().clear();
  claims().clear();
  g_update = Update{};
}

}  // namespace dos
