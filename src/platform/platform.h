// The DOS services the program relies on, provided on a POSIX host.
//
// Nothing outside src/platform/ touches the host directly: files are named
// in DOS form (drive, backslashes, any case) and mapped to host files here;
// the devices NUL, CON, PRN/LPTn and AUX/COMn are recognised by name; the
// console reads single keys; SIGINT stands in for Ctrl-Break and is noticed
// at the next call of any service below (never inside the signal handler),
// and so are SIGTERM and SIGHUP while a protected operation runs;
// host I/O failures that DOS would report as critical errors end the program
// through the installed critical-error handler.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dos {

// Origins of Stream::seek, as the C library's fseek takes them.
enum Origin { SEEKSET = 0, SEEKCUR = 1, SEEKEND = 2 };

// Set by the SIGINT, SIGTERM and SIGHUP handlers; every service polls it
// (see breakpoll()).
extern volatile std::sig_atomic_t g_breakpending;

// Runs the installed Ctrl-Break handler if a break is pending. The handler
// may resume (return), terminate (_exit(0) here) or throw (the abort jump).
// A pending termination request in a Cancel stretch runs the stop handler
// instead (see setstop()).
void breakpoll_slow();
inline void breakpoll() {
  if (g_breakpending) breakpoll_slow();
}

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
  // which). Lets a reader that only sums bytes take them a block at a time.
  size_t getspan(const unsigned char*& data, size_t max);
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

// A host character device, block device or socket that is not one of the
// DOS devices is no file: opening it fails like opening a missing file (as
// for a directory). FIFOs are files.

// Delete a file: 0, or -1 (a missing file fails quietly).
int remove(const char* dosname);
// Rename a file; never replaces an existing target (case-insensitively).
int rename(const char* from, const char* to);
// True when the file name part of a DOS name is a device name (NUL, CON,
// PRN, AUX, LPT1 to LPT3, COM1 to COM4, in any case, with any extension):
// such a name stands for the device in every directory.
bool isdevice(const char* dosname);
// True when both DOS names stand for one host file: the same host path, or
// one existing file (device and inode) by two paths, links included; where
// neither exists yet, one directory and last components that differ in
// letter case only. Names of different spelling may do so (letter case,
// 8.3 forms); devices never count.
bool samefile(const char* a, const char* b);
// True when the last components of two DOS names have the same 8.3 form in
// any case: only then can their spelling make them one host file. A test
// that costs no system call, to spare samefile() where it cannot agree.
bool samename(const char* a, const char* b);
// The host's text for the last failed call's error.
const char* lasterror();

// The current drive and directory in DOS form ("C:\WORK", "C:\" at a
// root), at most size-1 characters. False when no mapped drive holds the
// working directory or the DOS form does not fit.
bool getcwd(char* buf, size_t size);
// The host's working directory is read once for the run: the program never
// changes it. Code that does (a test) calls this after each change.
void forgetcwd();

// Split a file name into drive (2), directory (65), base name (8) and
// extension (4, with the point); each output is terminated and cut to its
// limit. Leading blanks are skipped; only the first 80 characters count.
constexpr size_t MAXDRIVE = 3, MAXDIR = 66, MAXFILE = 9, MAXEXT = 5;
void fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);

// Console keys. getch reads one key without echo; getche echoes it to
// standard output. Extended keys come as 0 followed by a second code.
// At end of piped input both return -1. kbhit is true only when a terminal
// has keys waiting.
int getch();
int getche();
bool kbhit();
// The print-string service: writes text up to (not including) '$' to
// standard output at once, unbuffered.
void printstr(const char* text);

// Ctrl-Break. The handler answers resume or terminate; it may instead throw
// to abandon the operation (the abort jump), and the exception then leaves
// the platform call that noticed the break.
enum class BreakAnswer { Resume, Terminate };
using BreakHandler = BreakAnswer (*)();
void setbreak(BreakHandler handler);

// Termination requests: SIGTERM and SIGHUP. Outside the stretches that a
// protected operation marks they keep their default action (or stay
// ignored when the program was started with them ignored). In a Cancel
// stretch such a signal is noticed like a break, at the next service call,
// and the installed stop handler runs there: it throws the abort jump, with
// no message, and the stretch becomes Hold. In a Hold stretch (a cancel
// path, a commit) the signal waits. Leaving the stretches (Default) after a
// signal was taken or held ends the process, streams flushed, with status
// 128 + the signal number.
enum class Stop { Default, Cancel, Hold };
using StopHandler = void (*)();
void setstop(StopHandler handler);
void stopmode(Stop mode);
// Returns to Default when the protected operation that made it is left,
// on every way out.
class StopScope {
 public:
  StopScope() = default;
  ~StopScope() { stopmode(Stop::Default); }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
};

// Writing libraries so that none is ever lost. Runs that would write the
// same library exclude each other through an exclusive advisory lock on its
// file, held until the process ends (a killed run holds nothing). The
// file that a run first opened for reading under a name is remembered as
// it was then (identity, size, modification time), so that a change made
// by another run in the meantime is noticed before anything is replaced.
enum class Claim {
  Ok,
  Busy,     // another run is writing that library
  Changed,  // the library is no longer what the run read
  Failed,   // lasterror() tells why
};

// Claims the file that a new library is written to, before it is emptied:
// locks the file under the name (creating an empty one when there is
// none). A name that the run found missing when it tried to read it must
// still be missing. FIFOs and devices are not locked.
Claim claim(const char* dosname);
// True when the file under the name is still the one the run first opened
// for reading under it, unchanged, or still missing if it was missing
// then. A name the run never tried to read counts as unchanged.
bool unchanged(const char* dosname);

// An update in place of the library libname. beginupdate claims the
// library's file (it must be unchanged since the run read it) and makes
// the temporary file tempname a new, empty file of its own beside it: a
// regular file or a symbolic link of that name is replaced, a FIFO kept.
// When the library is a symbolic link, the file it names is updated and
// the temporary file lies beside that file, named after it. From then on
// tempname always opens that very file, never through a symbolic link.
Claim beginupdate(const char* libname, const char* tempname);
// Replaces the library by the finished temporary file so that its name
// holds the old or the new library at every instant: the old library
// becomes backupname (a second link to it, or a copy where the file
// system has no links; an old backup is deleted first), the temporary
// file takes the library's permission bits and, where the process may set
// them, its owner and group, is flushed to the disk and renamed over the
// library, and the directory is flushed. On Failed the library is as it
// was; the temporary file is left for the caller to delete.
Claim commitupdate(const char* libname, const char* tempname, const char* backupname);
// Ends the claims of a run: locks released, pinned and remembered names
// forgotten. For programs that run several times in one process.
void endclaims();

// Critical errors: the handler is told whether a disk drive failed (and its
// number, 0 for A) or another device. After it returns the process ends at
// once with status 2, nothing flushed.
struct CritError {
  bool disk;
  int drive;
};
using CritHandler = void (*)(const CritError&);
void setcrit(CritHandler handler);

// Memory for the many small records of a run (the catalogue's nodes):
// bytes, a multiple of 2 MiB, zeroed, in one region aligned to 2 MiB that
// the host may back with large pages, so that filling it costs few page
// faults. Null when
// the host has no memory to give. freebulkmemory gives a region back.
void* bulkmemory(size_t bytes);
void freebulkmemory(void* region, size_t bytes);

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
