// The POSIX host's calls for the claims and the update in place (the
// steps and their order are commit.cc's).
//
// Locks are flock(2) locks: they belong to the open file, and the system
// drops them when the process ends, however it ends. rename(2) replaces
// its target in one step; the directory is flushed after it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix.h"

namespace dos::host {

namespace {

bool sameletters(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return a[i] == '\0' && i == b.size();
}

// A second name for the old library where links are not to be had: a
// copy with its permission bits and, where possible, its owner.
bool copyfile(const std::string& from, const std::string& to, const FileState& lib) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    errno = e;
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
    if (writeall(out, buf, size_t(n)) != size_t(n)) {
      ok = false;
      break;
    }
  }
  if (ok && ::fchown(out, uid_t(lib.uid), gid_t(lib.gid)) != 0)
    (void)!::fchown(out, uid_t(-1), gid_t(lib.gid));
  ok = ok && ::fchmod(out, mode_t(lib.mode) & 07777) == 0 && ::fsync(out) == 0;
  int e = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  errno = e;
  return ok;
}

// Link errors that mean the file system has no (more) hard links here.
bool nolinks(int e) {
  return e == EPERM || e == EXDEV || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS;
}

}  // namespace

bool notafile(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

bool sameid(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileState filestate(const struct stat& st) {
  FileState s;
  s.type = S_ISREG(st.st_mode)    ? Is::Regular
           : S_ISDIR(st.st_mode)  ? Is::Directory
           : S_ISFIFO(st.st_mode) ? Is::Fifo
           : S_ISLNK(st.st_mode)  ? Is::Link
                                  : Is::Other;
  s.id = idof(st);
  s.size = st.st_size;
  s.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.mode = uint32_t(st.st_mode);
  s.uid = uint32_t(st.st_uid);
  s.gid = uint32_t(st.st_gid);
  return s;
}

bool stateat(const std::string& path, FileState& st, bool nofollow) {
  struct stat s;
  if ((nofollow ? ::lstat(path.c_str(), &s) : ::stat(path.c_str(), &s)) != 0) return false;
  st = filestate(s);
  return true;
}

bool stateof(Handle h, FileState& st) {
  struct stat s;
  if (::fstat(int(h), &s) != 0) return false;
  st = filestate(s);
  return true;
}

int lookat(const std::string& path, FileState& st) { return stateat(path, st, true) ? 0 : errno; }

std::string realof(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

// The exact spelling, else the first match in byte order, else name itself.
std::string entryin(const std::string& dir, const std::string& name) {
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

Lock lockfile(Handle h) {
  if (::flock(int(h), LOCK_EX | LOCK_NB) == 0) return Lock::Held;
  int e = errno;
  if (e == EWOULDBLOCK) return Lock::Busy;
  // A file system without locks: nothing to exclude others with.
  if (e == ENOLCK || e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP) return Lock::None;
  seterror(e);
  return Lock::Failed;
}

Found openclaimed(const std::string& path, Handle& h) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::Missing : Found::Failed;
  if (!S_ISREG(st.st_mode)) return Found::Other;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Found::Again : Found::Other;
  h = fd;
  return Found::Opened;
}

int makenew(const std::string& path, Handle& h, bool temp) {
  int fd =
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | (temp ? O_NOFOLLOW : 0) | O_CLOEXEC, 0666);
  if (fd >= 0) {
    h = fd;
    return 0;
  }
  int e = errno;
  // A symbolic link that leads nowhere: nothing can be made through it.
  struct stat st;
  if (!temp && e == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::stat(path.c_str(), &st) != 0 && errno == ENOENT)
    e = ENOENT;
  return e;
}

Handle openheld(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return fd < 0 ? NOHANDLE : Handle(fd);
}

int removeentry(const std::string& path, const FileState& was) {
  FileState again;
  bool still = stateat(path, again, true) && again.id == was.id;
  return still && ::unlink(path.c_str()) != 0 ? errno : 0;
}

bool deletefile(const std::string& path, bool) { return ::unlink(path.c_str()) == 0; }

int openlibrary(const std::string& path, bool& link, std::string& real, Handle& h) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  link = S_ISLNK(st.st_mode);
  if (link) {
    char target[PATH_MAX];
    if (::realpath(path.c_str(), target) == nullptr) return errno;
    real = target;
  }
  int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  h = fd;
  return 0;
}

Handle openfinished(const std::string& path) { return openheld(path); }

int linkorcopy(const std::string& from, const std::string& to, const FileState& lib) {
  int e = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (e != 0 && nolinks(e)) e = copyfile(from, to, lib) ? 0 : errno;
  return e;
}

// The library's owner and permissions on the finished file, then its data.
int settle(Handle tfd, const FileState& tmp, const FileState& lib) {
  const int fd = int(tfd);
  if ((tmp.uid != lib.uid || tmp.gid != lib.gid) &&
      ::fchown(fd, uid_t(lib.uid), gid_t(lib.gid)) != 0)
    (void)!::fchown(fd, uid_t(-1), gid_t(lib.gid));
  int e = ::fchmod(fd, mode_t(lib.mode) & 07777) != 0 ? errno : 0;
  if (e == 0 && ::fsync(fd) != 0 && errno != EINVAL) e = errno;
  return e;
}

int movefile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int replacefile(const std::string& from, const std::string& to, const FileState&) {
  return movefile(from, to);
}

int syncdir(const std::string& path) {
  const int dfd = ::open(splitpath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  const int e = ::fsync(dfd) != 0 && errno != EINVAL ? errno : 0;
  ::close(dfd);
  return e;
}

unsigned long processid() { return static_cast<unsigned long>(::getpid()); }

}  // namespace dos::host
