// The state of a stream, shared by the stream's buffering (stream.cc) and
// the registry of open and parked streams (registry.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host.h"

namespace dos {

namespace host {

constexpr size_t BUFSIZE = 64 * 1024;

// A buffer of BUFSIZE bytes, from those of closed streams when there are
// any, and back to them.
unsigned char* takebuffer();
void givebuffer(unsigned char* b);

}  // namespace host

struct StreamImpl {
  host::Kind kind = host::Kind::File;
  host::Handle rfd = host::NOHANDLE;  // read from (NOHANDLE: none)
  host::Handle wfd = host::NOHANDLE;  // written to (NOHANDLE: none)
  bool owns = true;                   // the handles are closed with the stream
  bool canread = false;
  bool canwrite = false;
  bool append = false;
  bool text = false;    // reading ends at 1AH
  bool crlf = false;    // "\n" is CR LF on the host (a text stream on Windows)
  bool direct = false;  // every write goes straight to the handle
  int drive = 2;        // DOS drive of the file, for critical errors
  unsigned char* buf = nullptr;
  bool reading = false;        // buf holds read bytes (else pending writes)
  int64_t pos = 0;             // stream position of buf[0]
  size_t filled = 0;           // bytes read into buf (reading)
  size_t wlen = 0;             // bytes waiting in buf (writing)
  bool textend = false;        // a 1AH ended the text in buf
  bool stray = false;          // a positioned read filled buf: the handle is
                               // not where its bytes end
  bool regular = false;        // a regular file of the host
  int64_t fetched = -1;        // where the extent of the last fetch() ended
  size_t cap = host::BUFSIZE;  // bytes of buf
  int64_t size = -1;           // a regular file's size when opened, or -1
  // A parked stream's file, read whole: its bytes, kept so that they need
  // not be read again once it is taken back (see park()).
  std::vector<unsigned char> kept;

  ~StreamImpl() {
    if (cap == host::BUFSIZE)
      host::givebuffer(buf);
    else
      delete[] buf;
  }
};

// Anything was written on the standard error stream (see endstatus).
extern bool errwritten;

// Every open stream, so that the normal exit can flush them and console
// use can flush those on CON first.
std::vector<Stream*>& registry();

struct StreamAccess {
  static StreamImpl& impl(Stream* s) { return *s->impl_; }
  static const StreamImpl& impl(const Stream* s) { return *s->impl_; }
  static const unsigned char*& rpos(Stream* s) { return s->rpos_; }
  static const unsigned char*& rend(Stream* s) { return s->rend_; }
  static void clearflags(Stream* s) { s->eof_ = s->err_ = false; }

  // The new stream owns m.
  static Stream* make(StreamImpl* m) {
    Stream* s = new Stream;
    s->impl_.reset(m);
    return s;
  }

  static void destroy(Stream* s) { delete s; }

  // Takes s out of the registry; the latest streams are the likeliest.
  static void unregister(Stream* s);
  // Drops the read buffer, leaving the handle at the stream position.
  static void leaveread(Stream* s);
  // Writes the pending bytes; false (error indicator set, bytes dropped)
  // when the host refused them.
  static bool flushbuf(Stream* s);
  // A host call of a refill failed: its error is recorded (a critical one
  // ends the program) and the error indicator set. Returns false.
  static bool readfailed(Stream* s);
  // Fills the buffer from the host; false at end of input or on an error.
  static bool refill(Stream* s);
  // Writes n bytes through the buffer, "\n" as CR LF on a stream that
  // wants it; the count of data's bytes taken.
  static size_t put(Stream* s, const void* data, size_t n);
  static size_t putraw(Stream* s, const void* data, size_t n);
  // Takes the CR of each CR LF pair out of the n bytes read into buf;
  // the count left.
  static size_t dropcr(unsigned char* buf, size_t n);
  // Gives an emptied write buffer way to a big one, when there is memory
  // for it.
  static void grow(StreamImpl& m);

  static Stream* open(const char* dosname, const char* mode);
  static int close(Stream* s);
  static bool park(Stream* s, const char* name);
  static Stream* unpark(const char* name);
  static Stream* standard(int fd);
};

}  // namespace dos
