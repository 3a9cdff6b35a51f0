// The registry of open streams, which the normal exit flushes and console
// use flushes those on CON of first; the streams parked between two
// readings of one file; and the standard output and error streams.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/streamimpl.h"
#include "platform/texthash.h"

namespace dos {

std::vector<Stream*>& registry() {
  static auto* streams = new std::vector<Stream*>;
  return *streams;
}

namespace {

// Parked streams, by name; not in the registry, since they hold nothing to
// flush and there may be many. Searched by the name as given, uncopied.
using Parked = ByText<Stream*>;

Parked& parked() {
  static auto* streams = new Parked;
  return *streams;
}

// The bytes that parked streams keep, at most: a folder of small object
// files is copied from memory, a folder of large ones from the files.
constexpr size_t KEPTMAX = 64u << 20;
size_t g_kept = 0;

// A file read whole from its start keeps its bytes while it is parked
// (rend: the end of its valid bytes, which a text stream may cut short).
void keepwhole(StreamImpl& m, const unsigned char* rend) {
  const size_t n = m.filled;
  if (!m.reading || m.pos != 0 || m.size < 0 || int64_t(n) != m.size || n == 0 ||
      g_kept + n > KEPTMAX || rend != m.buf + n)
    return;
  try {
    m.kept.assign(m.buf, m.buf + n);
    g_kept += n;
  } catch (const std::bad_alloc&) {
    m.kept.clear();
  }
}

// Gives up what a parked stream keeps.
void dropkept(StreamImpl& m) {
  g_kept -= m.kept.size();
  std::vector<unsigned char>().swap(m.kept);
}

}  // namespace

void StreamAccess::unregister(Stream* s) {
  auto& reg = registry();
  for (size_t i = reg.size(); i-- > 0;) {
    if (reg[i] == s) {
      reg.erase(reg.begin() + long(i));
      return;
    }
  }
}

bool StreamAccess::park(Stream* s, const char* name) {
  StreamImpl& m = impl(s);
  // Only an open file is regular.
  if (!m.regular || m.canwrite || m.text || parked().size() >= host::parklimit()) {
    close(s);
    return false;
  }
  try {
    auto [at, fresh] = parked().emplace(name, s);
    if (!fresh) {
      Stream* before = at->second;
      at->second = s;
      dropkept(impl(before));
      close(before);
    }
  } catch (const std::bad_alloc&) {
    close(s);
    return false;
  }
  unregister(s);
  keepwhole(m, rend(s));
  // Only the open file (and the bytes of a small one) is kept; the buffer
  // serves the next stream.
  host::givebuffer(m.buf);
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
  auto found = parked().find(std::string_view(name));
  if (found == parked().end()) return nullptr;
  Stream* s = found->second;
  StreamImpl& m = impl(s);
  m.buf = host::takebuffer();
  registry().push_back(s);
  parked().erase(found);
  if (!m.kept.empty()) {
    // Read back as they were, the descriptor still at their end.
    const size_t n = m.kept.size();
    std::memcpy(m.buf, m.kept.data(), n);
    dropkept(m);
    m.reading = true;
    m.filled = n;
    rpos(s) = m.buf;
    rend(s) = m.buf + n;
  }
  return s;
}

Stream* StreamAccess::standard(int fd) {
  auto m = new StreamImpl;
  m->kind = host::Kind::Con;
  m->wfd = host::stdhandle(fd);
  m->owns = false;
  m->canwrite = true;
  m->direct = true;
  m->crlf = host::CRLF;
  return make(m);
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
    dropkept(StreamAccess::impl(s));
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

}  // namespace dos
