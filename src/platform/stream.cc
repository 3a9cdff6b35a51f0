// Buffered streams on host files and DOS devices, with the C library's
// semantics. One 64 KiB buffer per stream serves reading or writing (a file
// that is only written and grows long trades it for a larger one); a read
// refill fills the whole buffer so that getc is a pointer compare nearly
// always. Every open stream is kept in a registry so that the normal exit
// can flush them and console use can flush those on CON first.
//
// A break noticed inside a service may throw out of it; the stream's
// fields are updated after each completed system call so that a stream
// abandoned that way is still consistent and can be closed.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace dos {

namespace {

constexpr size_t BUFSIZE = 64 * 1024;
// The buffer of a file that is only written, once it has taken several
// ordinary buffers: a big library goes out in fewer, larger writes, which
// the host takes faster, while small files keep the ordinary one.
constexpr size_t BIGSIZE = 1024 * 1024;
constexpr off_t BIGAFTER = off_t(4 * BUFSIZE);

// Buffers of closed streams, kept for the next ones: a run that opens one
// object file after another would otherwise get and give back 64 KiB for
// each.
std::vector<unsigned char*>& sparebuffers() {
  static auto* spare = new std::vector<unsigned char*>;
  return *spare;
}

unsigned char* takebuffer() {
  auto& spare = sparebuffers();
  if (spare.empty()) return new unsigned char[BUFSIZE];
  unsigned char* b = spare.back();
  spare.pop_back();
  return b;
}

void givebuffer(unsigned char* b) {
  if (b == nullptr) return;
  auto& spare = sparebuffers();
  if (spare.size() < 4) {
    try {
      spare.push_back(b);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  delete[] b;
}

}  // namespace

struct StreamImpl {
  host::Kind kind = host::Kind::File;
  int rfd = -1;      // descriptor read from (-1: none)
  int wfd = -1;      // descriptor written to (-1: none)
  bool owns = true;  // the descriptors are closed with the stream
  bool canread = false;
  bool canwrite = false;
  bool append = false;
  bool text = false;    // reading ends at 1AH
  bool direct = false;  // every write goes straight to the descriptor
  int drive = 2;        // DOS drive of the file, for critical errors
  unsigned char* buf = nullptr;
  bool reading = false;  // buf holds read bytes (else pending writes)
  off_t pos = 0;         // stream position of buf[0]
  size_t filled = 0;     // bytes read into buf (reading)
  size_t wlen = 0;       // bytes waiting in buf (writing)
  bool textend = false;  // a 1AH ended the text in buf
  bool stray = false;    // a positioned read filled buf: the descriptor is
                         // not where its bytes end
  bool regular = false;  // a regular file of the host
  off_t fetched = -1;    // where the extent of the last fetch() ended
  size_t cap = BUFSIZE;  // bytes of buf

  ~StreamImpl() {
    if (cap == BUFSIZE)
      givebuffer(buf);
    else
      delete[] buf;
  }
};

// Anything was written on the standard error stream (see endstatus).
bool errwritten = false;

namespace {

std::vector<Stream*>& registry() {
  static auto* streams = new std::vector<Stream*>;
  return *streams;
}

// Parked streams, by name; not in the registry, since they hold nothing to
// flush and there may be many.
std::unordered_map<std::string, Stream*>& parked() {
  static auto* streams = new std::unordered_map<std::string, Stream*>;
  return *streams;
}

// How many streams may be parked: the open file limit raised as far as the
// host allows (up to 65536), less a reserve for everything else.
size_t parklimit() {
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

// A printer or serial port: every failure on it is a critical error.
bool isport(const StreamImpl& m) { return m.kind == host::Kind::Prn || m.kind == host::Kind::Aux; }

// The critical errors of a failed file or device operation; returns only
// for ordinary failures.
void checkcritical(const StreamImpl& m, int err, bool writing) {
  if (isport(m)) host::critical_device();
  if (m.kind != host::Kind::File) return;
  if (err == EIO || (writing && err == EROFS)) host::critical_disk(m.drive);
}

// fstat(2) of the file's descriptor; a failure is recorded and checked
// for a critical error.
bool statfile(const StreamImpl& m, struct stat& st) {
  if (::fstat(m.rfd >= 0 ? m.rfd : m.wfd, &st) == 0) return true;
  int e = errno;
  host::seterror(e);
  checkcritical(m, e, false);
  return false;
}

// open(2), retried after a break that resumes; m is released when the
// break's handler throws instead.
int openhost(const char* path, int flags, StreamImpl* m) {
  for (;;) {
    int fd = ::open(path, flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
    try {
      breakpoll();
    } catch (...) {
      delete m;
      throw;
    }
  }
}

}  // namespace

Stream::~Stream() = default;

struct StreamAccess {
  static StreamImpl& impl(Stream* s) { return *s->impl_; }
  static const StreamImpl& impl(const Stream* s) { return *s->impl_; }

  // The new stream owns m.
  static Stream* make(StreamImpl* m) {
    Stream* s = new Stream;
    s->impl_.reset(m);
    return s;
  }

  static void destroy(Stream* s) { delete s; }

  // Takes s out of the registry; the latest streams are the likeliest.
  static void unregister(Stream* s) {
    auto& reg = registry();
    for (size_t i = reg.size(); i-- > 0;) {
      if (reg[i] == s) {
        reg.erase(reg.begin() + long(i));
        return;
      }
    }
  }

  // Drops the read buffer, leaving the descriptor at the stream position.
  static void leaveread(Stream* s) {
    StreamImpl& m = impl(s);
    if (!m.reading) return;
    off_t logical = m.pos + (s->rpos_ - m.buf);
    if (m.kind == host::Kind::File && !m.append && (m.stray || logical != m.pos + off_t(m.filled)))
      ::lseek(m.rfd, logical, SEEK_SET);
    m.stray = false;
    m.pos = logical;
    m.filled = 0;
    m.reading = false;
    m.textend = false;
    s->rpos_ = s->rend_ = nullptr;
  }

  // Writes the pending bytes; false (error indicator set, bytes dropped)
  // when the host refused them.
  static bool flushbuf(Stream* s) {
    StreamImpl& m = impl(s);
    while (m.wlen > 0) {
      if (m.kind == host::Kind::Nul) {
        m.pos += off_t(m.wlen);
        m.wlen = 0;
        break;
      }
      ssize_t r = host::xwrite(m.wfd, m.buf, m.wlen);
      if (r <= 0) {
        int e = r < 0 ? errno : ENOSPC;
        host::seterror(e);
        checkcritical(m, e, true);
        m.wlen = 0;
        s->err_ = true;
        return false;
      }
      std::memmove(m.buf, m.buf + r, m.wlen - size_t(r));
      m.wlen -= size_t(r);
      m.pos += r;
      // A break cuts a blocked write short without EINTR once some bytes
      // went out; it is dealt with now that the fields are up to date.
      if (m.wlen > 0) breakpoll();
    }
    return true;
  }

  // A host call of a refill failed: its error is recorded (a critical one
  // ends the program) and the error indicator set. Returns false.
  static bool readfailed(Stream* s) {
    int e = errno;
    host::seterror(e);
    checkcritical(impl(s), e, false);
    s->err_ = true;
    return false;
  }

  // Fills the buffer from the host; false at end of input or on an error.
  static bool refill(Stream* s) {
    StreamImpl& m = impl(s);
    if (!m.canread) {
      host::seterror(EBADF);
      s->err_ = true;
      return false;
    }
    if (!m.reading) {
      if (m.wlen > 0 && !flushbuf(s)) return false;
      m.reading = true;
      m.filled = 0;
      s->rpos_ = s->rend_ = m.buf;
    }
    if (s->eof_ || m.textend || m.kind == host::Kind::Nul || m.rfd < 0) {
      s->eof_ = true;
      return false;
    }
    m.pos += off_t(m.filled);
    m.filled = 0;
    s->rpos_ = s->rend_ = m.buf;
    if (m.stray) {
      if (::lseek(m.rfd, m.pos, SEEK_SET) < 0) return readfailed(s);
      m.stray = false;
    }
    ssize_t r = host::xread(m.rfd, m.buf, BUFSIZE);
    if (r < 0) return readfailed(s);
    if (r == 0) {
      s->eof_ = true;
      return false;
    }
    m.filled = size_t(r);
    s->rend_ = m.buf + r;
    if (m.text) {
      if (auto* stop = static_cast<unsigned char*>(std::memchr(m.buf, 0x1A, m.filled))) {
        s->rend_ = stop;
        m.textend = true;
        if (stop == m.buf) {
          s->eof_ = true;
          return false;
        }
      }
    }
    return true;
  }

  static size_t put(Stream* s, const void* data, size_t n) {
    StreamImpl& m = impl(s);
    if (!m.canwrite) {
      host::seterror(EBADF);
      s->err_ = true;
      return 0;
    }
    if (m.direct) {
      if (n > 0 && s == err()) errwritten = true;
      host::flushcon();
      size_t done = host::writeall(m.wfd, data, n);
      if (done < n) {
        host::seterror(errno);
        s->err_ = true;
      }
      m.pos += off_t(done);
      return done;
    }
    leaveread(s);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < n) {
      if (m.wlen == m.cap) {
        if (!flushbuf(s)) return done;
        if (m.cap == BUFSIZE && m.regular && !m.canread && m.pos >= BIGAFTER) grow(m);
      }
      size_t chunk = std::min(n - done, m.cap - m.wlen);
      std::memcpy(m.buf + m.wlen, p + done, chunk);
      m.wlen += chunk;
      done += chunk;
    }
    return done;
  }

  // Gives an emptied write buffer way to a big one, when there is memory
  // for it.
  static void grow(StreamImpl& m) {
    auto* big = new (std::nothrow) unsigned char[BIGSIZE];
    if (big == nullptr) return;
    givebuffer(m.buf);
    m.buf = big;
    m.cap = BIGSIZE;
  }

  static Stream* open(const char* dosname, const char* mode);
  static int close(Stream* s);
  static bool park(Stream* s, const char* name);
  static Stream* unpark(const char* name);
  static Stream* standard(int fd);
};

int Stream::getc_slow() {
  breakpoll();
  if (rpos_ < rend_) return *rpos_++;
  if (!StreamAccess::refill(this)) return -1;
  return *rpos_++;
}

size_t Stream::getspan(const unsigned char*& data, size_t max) {
  breakpoll();
  if (max == 0) return 0;
  if (rpos_ >= rend_ && !StreamAccess::refill(this)) return 0;
  size_t n = std::min(max, size_t(rend_ - rpos_));
  data = rpos_;
  rpos_ += n;
  return n;
}

int Stream::getnonzero() {
  for (;;) {
    breakpoll();
    if (rpos_ >= rend_ && !StreamAccess::refill(this)) return -1;
    const unsigned char* p = rpos_;
#ifdef __SSE2__
    // Sixty-four bytes at a time while they are all zero, then eight.
    const __m128i zero = _mm_setzero_si128();
    for (; rend_ - p >= 64; p += 64) {
      const auto at = [p](int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      };
      const __m128i any = _mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
    }
#endif
    // Eight bytes at a time while they are all zero.
    for (uint64_t word; rend_ - p >= 8; p += 8) {
      std::memcpy(&word, p, sizeof word);
      if (word != 0) break;
    }
    while (p < rend_ && *p == 0) ++p;
    rpos_ = p;
    if (p < rend_) return *rpos_++;
  }
}

size_t Stream::read(void* buf, size_t size, size_t count) {
  breakpoll();
  if (size == 0 || count == 0) return 0;
  size_t total = size * count;
  unsigned char* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < total) {
    if (rpos_ >= rend_ && !StreamAccess::refill(this)) break;
    size_t chunk = std::min(total - done, size_t(rend_ - rpos_));
    std::memcpy(p + done, rpos_, chunk);
    rpos_ += chunk;
    done += chunk;
  }
  return done / size;
}

size_t Stream::write(const void* buf, size_t size, size_t count) {
  breakpoll();
  if (size == 0 || count == 0) return 0;
  return StreamAccess::put(this, buf, size * count) / size;
}

int Stream::puts(const char* text) {
  breakpoll();
  size_t n = std::strlen(text);
  return StreamAccess::put(this, text, n) == n ? 0 : -1;
}

int Stream::printf(const char* fmt, ...) {
  breakpoll();
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  const char* text = small;
  std::string big;
  if (size_t(n) >= sizeof small) {
    big.resize(size_t(n) + 1);
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    text = big.c_str();
  }
  return StreamAccess::put(this, text, size_t(n)) == size_t(n) ? n : -1;
}

long Stream::tell() {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  if (m.reading) return long(m.pos + (rpos_ - m.buf));
  return long(m.pos + off_t(m.wlen));
}

int Stream::seek(long offset, int whence) {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  if (m.kind == host::Kind::Nul) {
    eof_ = false;
    return 0;
  }
  if (m.kind != host::Kind::File || m.direct) {
    host::seterror(ESPIPE);
    return -1;
  }
  if (m.wlen > 0 && !StreamAccess::flushbuf(this)) return -1;
  off_t here = m.reading ? m.pos + (rpos_ - m.buf) : m.pos;
  off_t target;
  if (whence == SEEKSET) {
    target = offset;
  } else if (whence == SEEKCUR) {
    target = here + offset;
  } else if (whence == SEEKEND) {
    struct stat st;
    if (!statfile(m, st)) return -1;
    target = st.st_size + offset;
  } else {
    host::seterror(EINVAL);
    return -1;
  }
  if (target < 0) {
    host::seterror(EINVAL);
    return -1;
  }
  eof_ = false;
  // A target inside the bytes already read needs no system call.
  if (m.reading && target >= m.pos && target <= m.pos + (rend_ - m.buf)) {
    rpos_ = m.buf + (target - m.pos);
    return 0;
  }
  int fd = m.rfd >= 0 ? m.rfd : m.wfd;
  if (::lseek(fd, target, SEEK_SET) < 0) {
    int e = errno;
    host::seterror(e);
    checkcritical(m, e, false);
    return -1;
  }
  m.reading = false;
  m.filled = 0;
  m.textend = false;
  m.stray = false;
  m.pos = target;
  rpos_ = rend_ = nullptr;
  return 0;
}

int Stream::fetch(long offset, size_t length) {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  const bool buffered =
      m.reading && offset >= m.pos && off_t(offset) + off_t(length) <= m.pos + (rend_ - m.buf);
  // Extents asked for one after the other (a library already in name
  // order) are read a buffer at a time, so that the next ones are there
  // already; scattered ones are read alone.
  const bool onward =
      m.fetched >= 0 && off_t(offset) >= m.fetched && off_t(offset) - m.fetched < off_t(BUFSIZE);
  m.fetched = offset >= 0 ? off_t(offset) + off_t(length) : -1;
  // Only a file can be read at an offset; the direct streams are the
  // console's, and every file stream has its descriptor.
  if (length == 0 || buffered || offset < 0 || m.kind != host::Kind::File || m.text || !m.canread)
    return seek(offset, SEEKSET);
  if (m.wlen > 0 && !StreamAccess::flushbuf(this)) return -1;
  ssize_t r =
      host::xpread(m.rfd, m.buf, onward ? BUFSIZE : std::min(length, BUFSIZE), off_t(offset));
  if (r <= 0) return seek(offset, SEEKSET);
  eof_ = false;
  m.reading = true;
  m.pos = offset;
  m.filled = size_t(r);
  m.stray = true;
  rpos_ = m.buf;
  rend_ = m.buf + r;
  return 0;
}

void Stream::rewind() {
  seek(0, SEEKSET);
  eof_ = false;
  err_ = false;
}

int Stream::flush() {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  if (m.wlen > 0 && !StreamAccess::flushbuf(this)) return -1;
  return 0;
}

long Stream::rawwrite(const void* buf, size_t size) {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  if (!m.canwrite) {
    host::seterror(EBADF);
    return -1;
  }
  if (m.kind == host::Kind::Nul) return long(size);
  StreamAccess::leaveread(this);
  size_t done = host::writeall(m.wfd, buf, size);
  if (done < size) {
    int e = errno;
    host::seterror(e);
    checkcritical(m, e, true);
  }
  m.pos += off_t(done);
  if (done == 0 && size > 0) return -1;
  return long(done);
}

int Stream::status() {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  if (m.kind != host::Kind::File) return 0;
  struct stat st;
  return statfile(m, st) ? 0 : -1;
}

Stream* StreamAccess::open(const char* dosname, const char* mode) {
  bool r = false, w = false, a = false, plus = false, text = false;
  switch (mode[0]) {
    case 'r':
      r = true;
      break;
    case 'w':
      w = true;
      break;
    case 'a':
      a = true;
      break;
    default:
      host::seterror(EINVAL);
      return nullptr;
  }
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      plus = true;
    else if (*p == 't')
      text = true;
    else if (*p != 'b') {
      host::seterror(EINVAL);
      return nullptr;
    }
  }
  auto m = new StreamImpl;
  m->canread = r || plus;
  m->canwrite = w || a || plus;
  m->append = a;
  m->text = text;
  host::Resolved where = host::resolve(dosname);
  m->kind = where.kind;
  m->drive = where.drive;
  switch (where.kind) {
    case host::Kind::Nul:
      m->owns = false;
      break;
    case host::Kind::Con:
      m->owns = false;
      m->rfd = m->canread ? 0 : -1;
      m->wfd = m->canwrite ? 1 : -1;
      break;
    case host::Kind::Prn:
    case host::Kind::Aux: {
      const char* var = where.kind == host::Kind::Prn ? "MOXLAR_PRN" : "MOXLAR_AUX";
      const char* dflt = where.kind == host::Kind::Prn ? "/dev/lp0" : "/dev/ttyS0";
      const char* path = ::getenv(var);
      if (!path || !*path) path = dflt;
      // A missing file is created, but never a missing device node.
      int flags = O_WRONLY | O_APPEND | O_NOCTTY;
      if (std::strncmp(path, "/dev/", 5) != 0) flags |= O_CREAT;
      int fd = openhost(path, flags, m);
      if (fd < 0) {
        host::seterror(errno);
        delete m;
        host::critical_device();
      }
      m->wfd = fd;
      m->canread = false;
      m->canwrite = true;
      break;
    }
    case host::Kind::File: {
      if (!where.mapped) {
        host::seterror(ENOENT);
        delete m;
        return nullptr;
      }
      int flags = plus ? O_RDWR : (r ? O_RDONLY : O_WRONLY);
      if (w) flags |= O_CREAT | O_TRUNC;
      if (a) flags |= O_CREAT | O_APPEND;
      // A pinned file exists already; it is emptied only once it is known
      // to be the right one.
      if (where.pinned) flags = (flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW;
      // A device is never opened at all: opening some has effects.
      struct stat st;
      if (!where.regular && ::stat(where.path.c_str(), &st) == 0 && host::notafile(st.st_mode)) {
        host::seterror(ENOENT);
        delete m;
        if (r && !plus) host::notemissing(dosname);
        return nullptr;
      }
      int fd = openhost(where.path.c_str(), flags, m);
      if (fd < 0) {
        int e = errno;
        host::seterror(e);
        delete m;
        if (e == EIO || (e == EROFS && (w || a))) host::critical_disk(where.drive);
        if (e == ENOENT && r && !plus) host::notemissing(dosname);
        return nullptr;
      }
      int refused = 0;
      if (::fstat(fd, &st) != 0)
        refused = errno;
      else if (S_ISDIR(st.st_mode))
        refused = EISDIR;
      else if (host::notafile(st.st_mode))
        refused = ENOENT;
      else if (where.pinned && (st.st_dev != where.pindev || st.st_ino != where.pinino))
        refused = ENOENT;  // not the file the name was pinned to
      else if (where.pinned && w && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        refused = errno;
      if (refused != 0) {
        ::close(fd);
        host::seterror(refused);
        delete m;
        if (refused == EIO) host::critical_disk(where.drive);
        return nullptr;
      }
      if (w || a) host::created(where.path);
      if (r && !plus) host::noteread(dosname, st);
      m->regular = S_ISREG(st.st_mode);
      m->rfd = m->wfd = fd;
      if (a) m->pos = ::lseek(fd, 0, SEEK_END);
      break;
    }
  }
  m->buf = takebuffer();
  Stream* s = make(m);
  registry().push_back(s);
  return s;
}

int StreamAccess::close(Stream* s) {
  StreamImpl& m = impl(s);
  int rc = 0;
  if (m.wlen > 0 && !flushbuf(s)) rc = -1;
  if (m.owns) {
    int fd = m.rfd >= 0 ? m.rfd : m.wfd;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      int e = errno;
      host::seterror(e);
      checkcritical(m, e, true);
      rc = -1;
    }
  }
  unregister(s);
  destroy(s);
  return rc;
}

bool StreamAccess::park(Stream* s, const char* name) {
  StreamImpl& m = impl(s);
  // Only an open file is regular.
  if (!m.regular || m.canwrite || m.text || parked().size() >= parklimit()) {
    close(s);
    return false;
  }
  try {
    auto [at, fresh] = parked().emplace(name, s);
    if (!fresh) {
      Stream* before = at->second;
      at->second = s;
      close(before);
    }
  } catch (const std::bad_alloc&) {
    close(s);
    return false;
  }
  unregister(s);
  // Only the open file is kept; the buffer serves the next stream.
  givebuffer(m.buf);
  m.buf = nullptr;
  m.reading = false;
  m.filled = 0;
  m.pos = 0;
  m.textend = false;
  m.stray = true;  // the descriptor is wherever reading left it
  s->rpos_ = s->rend_ = nullptr;
  s->eof_ = s->err_ = false;
  return true;
}

Stream* StreamAccess::unpark(const char* name) {
  auto found = parked().find(name);
  if (found == parked().end()) return nullptr;
  Stream* s = found->second;
  StreamImpl& m = impl(s);
  m.buf = takebuffer();
  registry().push_back(s);
  parked().erase(found);
  return s;
}

Stream* StreamAccess::standard(int fd) {
  auto m = new StreamImpl;
  m->kind = host::Kind::Con;
  m->wfd = fd;
  m->owns = false;
  m->canwrite = true;
  m->direct = true;
  return make(m);
}

Stream* fopen(const char* dosname, const char* mode) {
  breakpoll();
  return StreamAccess::open(dosname, mode);
}

int fclose(Stream* s) {
  if (!s) return 0;
  breakpoll();
  return StreamAccess::close(s);
}

bool park(Stream* s, const char* name) {
  if (!s) return false;
  breakpoll();
  return StreamAccess::park(s, name);
}

Stream* unpark(const char* name) { return StreamAccess::unpark(name); }

void closeparked() {
  auto& streams = parked();
  while (!streams.empty()) {
    Stream* s = streams.begin()->second;
    streams.erase(streams.begin());
    StreamAccess::close(s);
  }
}

Stream* out() {
  static Stream* s = StreamAccess::standard(1);
  return s;
}

Stream* err() {
  static Stream* s = StreamAccess::standard(2);
  return s;
}

namespace host {

void flushcon() {
  for (Stream* s : registry()) {
    StreamImpl& m = StreamAccess::impl(s);
    if (m.kind == Kind::Con && m.wlen > 0) StreamAccess::flushbuf(s);
  }
}

}  // namespace host

void exit(int status) {
  // Closing removes each stream from the registry.
  closeparked();
  while (!registry().empty()) StreamAccess::close(registry().back());
#ifdef MOXLAR_FUZZING
  throw Exited{endstatus(status)};
#else
  std::exit(endstatus(status));
#endif
}

int endstatus(int status) {
  if (status != 0 || !errwritten) return status;
  const char* strict = ::getenv("MOXLAR_STRICT");
  return strict != nullptr && *strict != '\0' ? 1 : 0;
}

}  // namespace dos
