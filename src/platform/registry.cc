// The registry of open streams, which the normal exit flushes and console
// use flushes those on CON of first; the streams parked between two
// readings of one file; and the standard output and error streams.
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/streamimpl.h"

namespace dos {

std::vector<Stream*>& registry() {
  static auto* streams = new std::vector<Stream*>;
  return *streams;
}

namespace {

// Parked streams, by name; not in the registry, since they hold nothing to
// flush and there may be many.
std::unordered_map<std::string, Stream*>& parked() {
  static auto* streams = new std::unordered_map<std::string, Stream*>;
  return *streams;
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
      close(before);
    }
  } catch (const std::bad_alloc&) {
    close(s);
    return false;
  }
  unregister(s);
  // Only the open file is kept; the buffer serves the next stream.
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
  auto found = parked().find(name);
  if (found == parked().end()) return nullptr;
  Stream* s = found->second;
  StreamImpl& m = impl(s);
  m.buf = host::takebuffer();
  registry().push_back(s);
  parked().erase(found);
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
