// Buffered streams on host files and DOS devices, the standard output and
// error streams, the streams put aside for a second reading, and the end of
// a run, which flushes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/interrupts.h"

namespace dos {

// Origins of Stream::seek, as the C library's fseek takes them.
enum Origin { SEEKSET = 0, SEEKCUR = 1, SEEKEND = 2 };

struct StreamImpl;  // the host state of a stream (stream.cc)

// A buffered stream on a host file or a DOS device, with the semantics of a
// C library FILE: separate end-of-file and error indicators, fread/fwrite
// counts, fseek/ftell. Binary modes translate nothing; "rt" stops at 1AH.
class Stream {
 public:
  // Single-byte read: 0..255, or -1 at end of file or on a read error
  // (eof()/error() tell which). The fast path is a pointer compare.
  int getc() {
    if (rpos_ < rend_ && !g_breakpending) return *rpos_++;
    return getc_slow();
  }
  // The buffered bytes that follow, refilling the buffer when it is empty:
  // sets data to them and returns their count (at most max), consumed by
  // the call. 0 at end of file or on a read error (eof()/error() tell
  // which). Lets a reader that only sums bytes take them a block at a time;
  // the fast path, bytes in the buffer, is inline as getc's.
  size_t getspan(const unsigned char*& data, size_t max) {
    if (rpos_ < rend_ && !g_breakpending && max != 0) {
      const size_t left = static_cast<size_t>(rend_ - rpos_);
      const size_t n = max < left ? max : left;
      data = rpos_;
      rpos_ += n;
      return n;
    }
    return getspan_slow(data, max);
  }
  // getc after stepping over zero bytes, a buffer's worth at a time: the
  // first other byte, or -1 at end of file or on a read error (eof()/error()
  // tell which). Lets a reader step over long zero filler quickly.
  int getnonzero();
  // fread/fwrite: count of whole items transferred.
  size_t read(void* buf, size_t size, size_t count);
  size_t write(const void* buf, size_t size, size_t count);
  int puts(const char* text);  // fputs: 0 or -1
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // fseek from SEEKSET, SEEKCUR or SEEKEND: 0 or -1; clears end of file.
  int seek(long offset, int whence);
  // seek(offset, SEEKSET) for a reader that knows it will read the next
  // length bytes (a module whose extent a scan found): they are fetched with
  // one positioned read, up to a buffer's worth, instead of a whole buffer
  // from there. A read that fails or finds nothing is left to the reads
  // that follow, which meet it as after a seek.
  int fetch(long offset, size_t length);
  long tell();
  void rewind();  // back to the start, both indicators cleared
  int flush();
  bool eof() const { return eof_; }
  bool error() const { return err_; }
  // Unbuffered write straight to the handle (one write loop); returns the
  // count really written, or -1 when nothing could be written.
  long rawwrite(const void* buf, size_t size);
  // The file status query (device information, size, time stamp): 0 or -1.
  int status();

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

 private:
  friend Stream* fopen(const char*, const char*);
  friend int fclose(Stream*);
  friend struct StreamAccess;
  Stream() = default;
  ~Stream();
  int getc_slow();
  size_t getspan_slow(const unsigned char*& data, size_t max);

  const unsigned char* rpos_ = nullptr;  // next unread byte of the buffer
  const unsigned char* rend_ = nullptr;  // end of the valid read bytes
  bool eof_ = false;
  bool err_ = false;
  std::unique_ptr<StreamImpl> impl_;
};

// fopen with the DOS modes "rb", "wb", "ab", "w+b", "rt", "wt". Returns null
// on failure; lasterror() then describes it.
Stream* fopen(const char* dosname, const char* mode);
// fclose: flushes and releases; null is accepted and ignored. 0 or -1.
int fclose(Stream* s);

// Puts a stream that reads a regular file aside under name instead of
// closing it, keeping only its open file: a run that reads a file to check
// it and again later to copy it (every object of a new library) then opens
// it once. False when it cannot be kept (not a regular file read only, too
// many kept): it is closed then. A stream kept before under the same name
// is closed.
bool park(Stream* s, const char* name);
// The stream kept under name, at the start of its file with its flags
// clear, as if opened anew for reading; null when none is kept.
Stream* unpark(const char* name);
// Closes every parked stream.
void closeparked();

// The standard output and standard error streams.
Stream* out();
Stream* err();

// Normal exit: every open stream flushed and closed, then the status.
[[noreturn]] void exit(int status);
#ifdef MOXLAR_FUZZING
// Fuzz builds only, where many runs share one process: exit() ends the
// run, not the process, by throwing this once the streams are closed.
struct Exited {
  int status;
};
#endif
// The status a run ends with. With MOXLAR_STRICT set to a non-empty value,
// a 0 becomes 1 once anything was written on the standard error stream, so
// that a script sees the errors the program reported; every other status,
// and every status without it, stays. exit and a break's terminate
// answer all end through it.
int endstatus(int status);

}  // namespace dos
