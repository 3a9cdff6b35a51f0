// Buffered streams on host files and DOS devices, with the C library's
// semantics. One 64 KiB buffer per stream serves reading or writing (a file
// that is only written and grows long trades it for a larger one); a read
// refill fills the whole buffer so that getc is a pointer compare nearly
// always.
//
// A break noticed inside a service may throw out of it; the stream's
// fields are updated after each completed system call so that a stream
// abandoned that way is still consistent and can be closed.
#include <errno.h>
#include <stdarg.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/streamimpl.h"

namespace dos {

namespace {

using host::BUFSIZE;
// The buffer of a file that is only written, once it has taken several
// ordinary buffers: a big library goes out in fewer, larger writes, which
// the host takes faster, while small files keep the ordinary one.
constexpr size_t BIGSIZE = 1024 * 1024;
constexpr int64_t BIGAFTER = int64_t(4 * BUFSIZE);

// Buffers of closed streams, kept for the next ones: a run that opens one
// object file after another would otherwise get and give back 64 KiB for
// each.
std::vector<unsigned char*>& sparebuffers() {
  static auto* spare = new std::vector<unsigned char*>;
  return *spare;
}

}  // namespace

namespace host {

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

size_t writeall(Handle h, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ptrdiff_t r = xwrite(h, p + done, n - done);
    if (r < 0) break;
    if (r == 0) {
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(r);
    // A break cuts a blocked write short; see to it before writing on.
    if (done < n) breakpoll();
  }
  return done;
}

bool openfailed(int e, const Resolved& where, const char* dosname, OpenMode mode) {
  seterror(e);
  if (e == EIO || (e == EROFS && (mode.write || mode.append))) critical_disk(where.drive);
  if (e == ENOENT && mode.read && !mode.plus) notemissing(dosname);
  return false;
}

bool openrefused(Handle h, int e, const Resolved& where) {
  closehandle(h);
  seterror(e);
  if (e == EIO) critical_disk(where.drive);
  return false;
}

void opened(const Resolved& where, const char* dosname, OpenMode mode, const FileState& st) {
  if (mode.write || mode.append) created(where.path);
  if (mode.read && !mode.plus) noteread(dosname, st);
}

}  // namespace host

namespace {

using host::givebuffer;
using host::takebuffer;

// A printer or serial port: every failure on it is a critical error.
bool isport(const StreamImpl& m) { return m.kind == host::Kind::Prn || m.kind == host::Kind::Aux; }

// The critical errors of a failed file or device operation; returns only
// for ordinary failures.
void checkcritical(const StreamImpl& m, int err, bool writing) {
  if (isport(m)) host::critical_device();
  if (m.kind != host::Kind::File) return;
  if (err == EIO || (writing && err == EROFS)) host::critical_disk(m.drive);
}

// The size of the open file; a failure is recorded and checked for a
// critical error.
bool statfile(const StreamImpl& m, int64_t& size) {
  if (host::sizeof_open(m.rfd != host::NOHANDLE ? m.rfd : m.wfd, size)) return true;
  int e = errno;
  host::seterror(e);
  checkcritical(m, e, false);
  return false;
}

// The mode text of fopen: "r", "w" or "a", then any of "+", "b" and "t".
// False (EINVAL) for any other text.
bool openmode(const char* mode, host::OpenMode& how, bool& text) {
  switch (mode[0]) {
    case 'r':
      how.read = true;
      break;
    case 'w':
      how.write = true;
      break;
    case 'a':
      how.append = true;
      break;
    default:
      host::seterror(EINVAL);
      return false;
  }
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+') {
      how.plus = true;
    } else if (*p == 't') {
      text = true;
    } else if (*p != 'b') {
      host::seterror(EINVAL);
      return false;
    }
  }
  return true;
}

}  // namespace

Stream::~Stream() = default;

void StreamAccess::leaveread(Stream* s) {
  StreamImpl& m = impl(s);
  if (!m.reading) return;
  int64_t logical = m.pos + (s->rpos_ - m.buf);
  if (m.kind == host::Kind::File && !m.append && (m.stray || logical != m.pos + int64_t(m.filled)))
    host::seekto(m.rfd, logical);
  m.stray = false;
  m.pos = logical;
  m.filled = 0;
  m.reading = false;
  m.textend = false;
  s->rpos_ = s->rend_ = nullptr;
}

bool StreamAccess::flushbuf(Stream* s) {
  StreamImpl& m = impl(s);
  while (m.wlen > 0) {
    if (m.kind == host::Kind::Nul) {
      m.pos += int64_t(m.wlen);
      m.wlen = 0;
      break;
    }
    ptrdiff_t r = host::xwrite(m.wfd, m.buf, m.wlen);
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

bool StreamAccess::readfailed(Stream* s) {
  int e = errno;
  host::seterror(e);
  checkcritical(impl(s), e, false);
  s->err_ = true;
  return false;
}

bool StreamAccess::refill(Stream* s) {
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
  if (s->eof_ || m.textend || m.kind == host::Kind::Nul || m.rfd == host::NOHANDLE) {
    s->eof_ = true;
    return false;
  }
  m.pos += int64_t(m.filled);
  m.filled = 0;
  s->rpos_ = s->rend_ = m.buf;
  if (m.stray) {
    if (!host::seekto(m.rfd, m.pos)) return readfailed(s);
    m.stray = false;
  }
  ptrdiff_t r = host::xread(m.rfd, m.buf, BUFSIZE);
  if (r < 0) return readfailed(s);
  if (r == 0) {
    s->eof_ = true;
    return false;
  }
  m.filled = size_t(r);
  s->rend_ = m.buf + r;
  if (m.crlf && m.text) {
    // A CR that ends the bytes of a file is read again with those that
    // follow it, which may begin with its LF.
    if (r > 1 && m.buf[r - 1] == '\r' && m.regular) {
      --m.filled;
      m.stray = true;
    }
    s->rend_ = m.buf + dropcr(m.buf, m.filled);
  }
  if (m.text) {
    if (auto* stop =
            static_cast<unsigned char*>(std::memchr(m.buf, 0x1A, size_t(s->rend_ - m.buf)))) {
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

size_t StreamAccess::put(Stream* s, const void* data, size_t n) {
  if (!impl(s).crlf) return putraw(s, data, n);
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    const void* nl = std::memchr(p + done, '\n', n - done);
    size_t line = nl ? size_t(static_cast<const char*>(nl) - (p + done)) : n - done;
    size_t put = putraw(s, p + done, line);
    done += put;
    if (put < line || nl == nullptr) break;
    if (putraw(s, "\r\n", 2) < 2) break;
    ++done;
  }
  return done;
}

size_t StreamAccess::dropcr(unsigned char* buf, size_t n) {
  size_t j = 0;
  for (size_t i = 0; i < n; ++i)
    if (!(buf[i] == '\r' && i + 1 < n && buf[i + 1] == '\n')) buf[j++] = buf[i];
  return j;
}

size_t StreamAccess::putraw(Stream* s, const void* data, size_t n) {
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
    m.pos += int64_t(done);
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

void StreamAccess::grow(StreamImpl& m) {
  auto* big = new (std::nothrow) unsigned char[BIGSIZE];
  if (big == nullptr) return;
  givebuffer(m.buf);
  m.buf = big;
  m.cap = BIGSIZE;
}

int Stream::getc_slow() {
  breakpoll();
  if (rpos_ < rend_) return *rpos_++;
  if (!StreamAccess::refill(this)) return -1;
  return *rpos_++;
}

size_t Stream::getspan_slow(const unsigned char*& data, size_t max) {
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

namespace {

// The length of the text that fmt makes of its arguments, when it has no
// conversion but "%s" (of a string) and "%%"; -1 otherwise.
long plainlength(const char* fmt, va_list ap) {
  // The text's length at once, then from one '%' to the next.
  const size_t size = std::strlen(fmt);
  long n = long(size);
  const char* const end = fmt + size;
  for (const char* p = fmt;;) {
    const char* pct = static_cast<const char*>(std::memchr(p, '%', size_t(end - p)));
    if (pct == nullptr) return n;
    if (pct[1] == '%') {
      --n;
    } else if (pct[1] == 's') {
      const char* arg = va_arg(ap, const char*);
      if (arg == nullptr) return -1;
      n += long(std::strlen(arg)) - 2;
    } else {
      return -1;
    }
    p = pct + 2;
  }
}

}  // namespace

int Stream::printf(const char* fmt, ...) {
  breakpoll();
  va_list ap;
  // The list file is NUL unless one is named, and gets a line for every
  // file added: what NUL discards is counted, not made.
  StreamImpl& m = StreamAccess::impl(this);
  if (m.kind == host::Kind::Nul && m.canwrite && !m.direct && !m.crlf && !m.reading) {
    va_start(ap, fmt);
    const long n = plainlength(fmt, ap);
    va_end(ap);
    if (n >= 0 && n <= long(INT_MAX)) {
      m.pos += n;
      return int(n);
    }
  }
  char small[512];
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
  return long(m.pos + int64_t(m.wlen));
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
  int64_t here = m.reading ? m.pos + (rpos_ - m.buf) : m.pos;
  int64_t target;
  if (whence == SEEKSET) {
    target = offset;
  } else if (whence == SEEKCUR) {
    target = here + offset;
  } else if (whence == SEEKEND) {
    int64_t size;
    if (!statfile(m, size)) return -1;
    target = size + offset;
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
  host::Handle fd = m.rfd != host::NOHANDLE ? m.rfd : m.wfd;
  if (!host::seekto(fd, target)) {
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
      m.reading && offset >= m.pos && int64_t(offset) + int64_t(length) <= m.pos + (rend_ - m.buf);
  // Extents asked for one after the other (a library already in name
  // order) are read a buffer at a time, so that the next ones are there
  // already; scattered ones are read alone.
  const bool onward = m.fetched >= 0 && int64_t(offset) >= m.fetched &&
                      int64_t(offset) - m.fetched < int64_t(BUFSIZE);
  m.fetched = offset >= 0 ? int64_t(offset) + int64_t(length) : -1;
  // Only a file can be read at an offset; the direct streams are the
  // console's, and every file stream has its descriptor.
  if (length == 0 || buffered || offset < 0 || m.kind != host::Kind::File || m.text || !m.canread)
    return seek(offset, SEEKSET);
  if (m.wlen > 0 && !StreamAccess::flushbuf(this)) return -1;
  ptrdiff_t r =
      host::xpread(m.rfd, m.buf, onward ? BUFSIZE : std::min(length, BUFSIZE), int64_t(offset));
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
  m.pos += int64_t(done);
  if (done == 0 && size > 0) return -1;
  return long(done);
}

int Stream::status() {
  breakpoll();
  StreamImpl& m = StreamAccess::impl(this);
  if (m.kind != host::Kind::File) return 0;
  int64_t size;
  return statfile(m, size) ? 0 : -1;
}

Stream* StreamAccess::open(const char* dosname, const char* mode) {
  host::OpenMode how;
  bool text = false;
  if (!openmode(mode, how, text)) return nullptr;
  const bool r = how.read, w = how.write, a = how.append, plus = how.plus;
  // Nothing below resolves another name.
  const host::Resolved& where = host::lookup(dosname);
  host::Opened file;
  switch (where.kind) {
    case host::Kind::Nul:
    case host::Kind::Con:
      break;
    case host::Kind::Prn:
    case host::Kind::Aux:
      file.h = host::openport(where.kind);
      break;
    case host::Kind::File:
      if (!where.mapped) {
        host::seterror(ENOENT);
        return nullptr;
      }
      if (!host::openfile(where, dosname, how, file)) return nullptr;
      break;
  }
  auto m = new StreamImpl;
  m->canread = r || plus;
  m->canwrite = w || a || plus;
  m->append = a;
  m->text = text;
  m->crlf = host::CRLF && text;
  m->kind = where.kind;
  m->drive = where.drive;
  switch (where.kind) {
    case host::Kind::Nul:
      m->owns = false;
      break;
    case host::Kind::Con:
      m->owns = false;
      m->rfd = m->canread ? host::stdhandle(0) : host::NOHANDLE;
      m->wfd = m->canwrite ? host::stdhandle(1) : host::NOHANDLE;
      break;
    case host::Kind::Prn:
    case host::Kind::Aux:
      m->wfd = file.h;
      m->canread = false;
      m->canwrite = true;
      break;
    case host::Kind::File:
      m->regular = file.regular;
      m->size = file.size;
      m->rfd = m->wfd = file.h;
      if (a) m->pos = file.end;
      break;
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
    host::Handle fd = m.rfd != host::NOHANDLE ? m.rfd : m.wfd;
    if (fd != host::NOHANDLE && host::closehandle(fd) != 0 && errno != EINTR) {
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

Stream* fopen(const char* dosname, const char* mode) {
  breakpoll();
  return StreamAccess::open(dosname, mode);
}

int fclose(Stream* s) {
  if (!s) return 0;
  breakpoll();
  return StreamAccess::close(s);
}

}  // namespace dos
