// The POSIX host's files for the streams: descriptors, the break-aware
// transfers on them, and the opening of a DOS name's host file or device.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/posix/posix.h"

namespace dos::host {

namespace {

// open(2), retried after a break that resumes; quiet: the watch's signals
// held back meanwhile (see holdchanges()).
// Files opened by name in the working directory before it is opened as
// well: a run of a few files never wins back the descriptor and its open.
constexpr unsigned FEWFILES = 32;

// A descriptor of the working directory and the name of path in it, when
// path is a file there; -1 otherwise. A file of the working directory is
// then opened by its own name, which spares the host walking every
// directory of the path again for each (a build from a folder of object
// files, an extraction into it).
int herefd(const char* path, const char*& leaf) {
  static unsigned opened = 0;
  if (opened <= FEWFILES) {
    ++opened;
    return -1;
  }
  const std::string& cwd = knownworkdir();
  const size_t n = cwd.size();
  if (n < 2 || std::strncmp(path, cwd.c_str(), n) != 0 || path[n] != '/' || path[n + 1] == '\0' ||
      std::strchr(path + n + 1, '/') != nullptr)
    return -1;
  struct Here {
    bool tried = false;
    uint64_t gen = 0;
    std::string dir;
    int fd = -1;
  };
  static auto* here = new Here;
  if (!here->tried || here->gen != workdirgen() || here->dir != cwd) {
    if (here->fd >= 0) ::close(here->fd);
    here->fd = -1;
    here->tried = true;
    here->gen = workdirgen();
    try {
      here->dir = cwd;
    } catch (const std::bad_alloc&) {
      here->tried = false;
      return -1;
    }
    here->fd = ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  leaf = path + n + 1;
  return here->fd;
}

int openhost(const char* path, int flags, bool quiet = false) {
  const char* leaf = path;
  const int dirfd = herefd(path, leaf);
  for (;;) {
    if (quiet) holdchanges(true);
    int fd = dirfd >= 0 ? ::openat(dirfd, leaf, flags, 0666) : ::open(path, flags, 0666);
    const int e = errno;
    if (quiet) holdchanges(false);
    if (fd >= 0) return fd;
    errno = e;
    if (e != EINTR) return fd;
    breakpoll();
  }
}

}  // namespace

Handle stdhandle(int n) { return n; }

ptrdiff_t xread(Handle h, void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(int(h), buf, n);
    if (r >= 0 || errno != EINTR) return r;
    breakpoll();
  }
}

ptrdiff_t xpread(Handle h, void* buf, size_t n, int64_t offset) {
  for (;;) {
    ssize_t r = ::pread(int(h), buf, n, off_t(offset));
    if (r >= 0 || errno != EINTR) return r;
    breakpoll();
  }
}

ptrdiff_t xwrite(Handle h, const void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::write(int(h), buf, n);
    if (r >= 0 || errno != EINTR) return r;
    breakpoll();
  }
}

bool seekto(Handle h, int64_t offset) { return ::lseek(int(h), off_t(offset), SEEK_SET) >= 0; }

bool sizeof_open(Handle h, int64_t& size) {
  struct stat st;
  if (::fstat(int(h), &st) != 0) return false;
  size = st.st_size;
  return true;
}

int closehandle(Handle h) { return ::close(int(h)); }

Handle openport(Kind kind) {
  const char* var = kind == Kind::Prn ? "MOXLAR_PRN" : "MOXLAR_AUX";
  const char* dflt = kind == Kind::Prn ? "/dev/lp0" : "/dev/ttyS0";
  const char* path = ::getenv(var);
  if (!path || !*path) path = dflt;
  // A missing file is created, but never a missing device node.
  int flags = O_WRONLY | O_APPEND | O_NOCTTY;
  if (std::strncmp(path, "/dev/", 5) != 0) flags |= O_CREAT;
  int fd = openhost(path, flags, true);
  if (fd < 0) {
    seterror(errno);
    critical_device();
  }
  return fd;
}

bool openfile(const Resolved& where, const char* dosname, OpenMode mode, Opened& out) {
  const bool r = mode.read, w = mode.write, a = mode.append, plus = mode.plus;
  int flags = plus ? O_RDWR : (r ? O_RDONLY : O_WRONLY);
  if (w) flags |= O_CREAT | O_TRUNC;
  if (a) flags |= O_CREAT | O_APPEND;
  // A pinned file exists already; it is emptied only once it is known
  // to be the right one.
  if (where.pinned) flags = (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW;
  // A name that no entry has is made exclusively: nothing is there to be a
  // device or a directory, and the file made is a regular one. Something
  // made there meanwhile is opened as any existing file.
  if (where.absent && (w || a) && !where.pinned) {
    int fd = openhost(where.path.c_str(), flags | O_EXCL);
    if (fd >= 0) {
      madefile(where.path);
      out.regular = true;
      out.h = fd;
      out.size = 0;
      return true;
    }
    if (errno != EEXIST) return openfailed(errno, where, dosname, mode);
  }
  // A device is never opened at all: opening some has effects.
  struct stat st;
  bool fifo = false;
  if (!where.regular && ::stat(where.path.c_str(), &st) == 0) {
    if (notafile(st.st_mode)) {
      seterror(ENOENT);
      if (r && !plus) notemissing(dosname);
      return false;
    }
    fifo = S_ISFIFO(st.st_mode);
  }
  int fd = openhost(where.path.c_str(), flags, fifo);
  if (fd < 0) return openfailed(errno, where, dosname, mode);
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (S_ISDIR(st.st_mode))
    refused = EISDIR;
  else if (notafile(st.st_mode))
    refused = ENOENT;
  else if (where.pinned && !(idof(st) == where.pin))
    refused = ENOENT;  // not the file the name was pinned to
  else if (where.pinned && w && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
    refused = errno;
  if (refused != 0) return openrefused(fd, refused, where);
  opened(where, dosname, mode, filestate(st));
  out.regular = S_ISREG(st.st_mode);
  if (out.regular) {
    out.size = st.st_size;
    if (where.regular) noteid(where, idof(st));
  }
  out.h = fd;
  if (a) out.end = ::lseek(fd, 0, SEEK_END);
  return true;
}

size_t parklimit() {
  // The open file limit raised as far as the host allows (up to 65536),
  // less a reserve for everything else.
  static const size_t limit = [] {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return size_t(0);
    rlim_t want = rl.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(rl.rlim_max, 65536);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
      struct rlimit raised = rl;
      raised.rlim_cur = want;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    const rlim_t cur = rl.rlim_cur == RLIM_INFINITY ? 65536 : rl.rlim_cur;
    return cur > 256 ? size_t(cur - 256) : size_t(0);
  }();
  return limit;
}

}  // namespace dos::host
