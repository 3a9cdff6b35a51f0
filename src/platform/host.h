// What the files of src/platform/ share among themselves and show nobody
// else: the host state of a stream, the mapping of DOS names to host
// files, and the hooks for Ctrl-Break and critical errors. The shared
// files (name rules, directory cache, stream buffering, the break
// protocol, the claims and the update in place, deleting and renaming,
// the console services) see the host only through what is declared here;
// posix/ and windows/ provide it.
//
// Host paths are kept with '/' between components on every host; the
// Windows part turns them into the host's own form where it calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace dos::host {

// Upper-cases the letters a to z only, as DOS does; every other byte stays.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upperall(std::string_view s);
// The 8.3 form of a name: the characters before its first point cut to 8,
// those after it cut to 3, a further point and what follows it dropped.
std::string shortform(std::string_view name);
// True when name is its own 8.3 form (shortform() gives it back).
bool isshortform(std::string_view name);

// What a DOS name stands for on the host.
enum class Kind { File, Nul, Con, Prn, Aux };

// The identity of a host file: its device (volume) and its number there.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// What an entry is.
enum class Is : unsigned char { Regular, Directory, Fifo, Link, Other };

// A host file as the claims see it.
struct FileState {
  Is type = Is::Other;
  FileId id;
  int64_t size = 0;
  int64_t mtime = 0;  // in the host's own units
  // What the new library takes over from the old one: the mode bits,
  // owner and group (POSIX), the attributes (Windows).
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

struct Resolved {
  Kind kind = Kind::File;
  int drive = 2;  // DOS drive index of the name (0 = A)
  // False: the name stands for no host file, as its drive has no host
  // directory or its path goes on past an entry that is no directory.
  bool mapped = true;
  std::string path;  // host path (files only)
  // The entry is a regular file by the listing of its directory, which is
  // kept current: no need to ask the host before opening it.
  bool regular = false;
  // No entry has the name by the listing of its directory, which is kept
  // current: the file can only be made, not opened.
  bool absent = false;
  // A name pinned to one host file (the temporary file of an update): it
  // is opened only when it is still that file, never through a symbolic
  // link, and never created or truncated by the open itself.
  bool pinned = false;
  FileId pin;
  // The kept listing of the directory that the entry was found in, and
  // the hash of the entry's name there: what is known of the entry is then
  // had without finding the listing again (see knownentry()).
  const void* listing = nullptr;
  size_t entryhash = 0;
  size_t entryat = 0;  // where the entry's name begins in path
};

// Maps a DOS name to a host file or a device: the drive letter to its host
// directory, each component to the host entry it matches (letter case
// aside, else by 8.3 form), a device name in any directory to the device.
Resolved resolve(const char* dosname);
// The same, without the copy: the answer stays valid only until the next
// resolution, and is for a caller that reads it before then.
const Resolved& lookup(const char* dosname);
// The host directory of drive index d (0 = A), canonical, or "" when the
// drive holds no files. The text is kept until the next call of drivedir()
// or currentdrive().
const std::string& drivedir(int d);
// The drive index holding the host working directory and the rest of the
// working directory below its host directory ("" at its root, else
// "/a/b"); -1 when no mapped drive holds it. root, when given, is pointed
// at that drive's host directory (drivedir() of it). Both texts are kept
// until the next call of drivedir() or currentdrive(): every name asks.
int currentdrive(const std::string** rest, const std::string** root = nullptr);
// The device that the last component's base name names, or Kind::File.
Kind devicekind(const char* dosname);
// The same where the last component of dosname begins at last.
Kind devicekind(const char* dosname, const char* last);

// Keep the remembered directory listings of resolve() current: the
// program has created the host file path (a no-op when it existed), or
// renamed or removed the entry at path.
void created(const std::string& path);
void changed(const std::string& path);
// The same, where the program knows more: it made the regular file path
// where no entry was (an exclusive create); it removed the entry at path.
// A watched listing takes the change at once, and the watch's report of
// it is not waited for.
void madefile(const std::string& path);
void removed(const std::string& path);
// What the kept listings tell of the entry at path without asking the
// host: nothing (Unknown), that there is none (Absent), or that it is the
// regular file id (File), as opened earlier in the run.
enum class EntryIs { Unknown, Absent, File };
EntryIs knownentry(const std::string& path, FileId* id);
EntryIs knownentry(const Resolved& where, FileId* id);
// The regular file at path, opened, is id (see knownentry()).
void noteid(const std::string& path, const FileId& id);
void noteid(const Resolved& where, const FileId& id);
// The directory part ("/" for the root or none) and the last component of
// a host path.
std::pair<std::string, std::string> splitpath(const std::string& path);

// The host file that a pinned DOS name stands for (see beginupdate());
// false for any other name.
bool pinnedname(const char* dosname, Resolved& r);
// Remembers that the name was missing when the run tried to read it.
void notemissing(const char* dosname);

// Remembers errno as the last error (for lasterror()).
void seterror(int err);

// Critical error on a disk drive (index) or a character device; does not
// return.
[[noreturn]] void critical_disk(int drive);
[[noreturn]] void critical_device();

// Flushes every stream open on CON before the console is used directly.
void flushcon();

// ---- What the host provides -------------------------------------------

// Text streams write "\n" as CR LF and read CR LF as "\n" (Windows), or
// take both as they are (POSIX).
#ifdef _WIN32
constexpr bool CRLF = true;
#else
constexpr bool CRLF = false;
#endif

// An open host file: a descriptor, or a Windows handle's value.
using Handle = intptr_t;
constexpr Handle NOHANDLE = -1;

// Standard input, output or error (0, 1, 2).
Handle stdhandle(int n);

// Break-aware transfers: retried after an interruption once a pending
// break has been dealt with (which may throw or end the process). The
// count moved, or -1 with errno set.
ptrdiff_t xread(Handle h, void* buf, size_t n);
ptrdiff_t xpread(Handle h, void* buf, size_t n, int64_t offset);
ptrdiff_t xwrite(Handle h, const void* buf, size_t n);
// Moves the file position to offset: false with errno set.
bool seekto(Handle h, int64_t offset);
// The size of the open file: false with errno set.
bool sizeof_open(Handle h, int64_t& size);
// Closes the handle: 0, or -1 with errno set.
int closehandle(Handle h);

// How a stream opens its file.
struct OpenMode {
  bool read = false;    // "r"
  bool write = false;   // "w": created or emptied
  bool append = false;  // "a": created, written at its end
  bool plus = false;    // "+": read and written
};

// The file that a stream opened, and what it is.
struct Opened {
  Handle h = NOHANDLE;
  bool regular = false;  // a regular file of the host
  int64_t end = 0;       // its size, when opened to append
  int64_t size = -1;     // the size of a regular file as opened, or -1
};

// Opens the host file of a resolved name for a stream: true, or false with
// the error recorded (a critical one ends the program). A file opened for
// reading alone is remembered under dosname as it was then (see
// unchanged()).
bool openfile(const Resolved& where, const char* dosname, OpenMode mode, Opened& out);

// Shared by the hosts' parts (stream.cc).
// Writes all n bytes unless an error stops it; returns the count written
// and leaves errno set when it is short.
size_t writeall(Handle h, const void* buf, size_t n);
// The open of a stream's file failed with e: recorded (a disk error, or a
// read-only disk where the file is written, is critical), a file missing
// for reading remembered as missing. False.
bool openfailed(int e, const Resolved& where, const char* dosname, OpenMode mode);
// The file opened as h is not to be used (e): closed, the error recorded
// (a disk error is critical). False.
bool openrefused(Handle h, int e, const Resolved& where);
// The file of a name is open (st: what it is): one written is made or
// changed, one opened for reading alone remembered (see unchanged()).
void opened(const Resolved& where, const char* dosname, OpenMode mode, const FileState& st);
// Opens the host file or device that a printer (Kind::Prn) or serial port
// (Kind::Aux) writes to; a failure is a critical device error.
Handle openport(Kind kind);
// How many streams may be kept open beyond the ordinary ones (parked).
size_t parklimit();

}  // namespace dos::host

namespace dos::host {

// ---- The host's directories, for the name resolver ----------------------

// An entry's type as a directory listing gives it.
enum class Entry : unsigned char { Unknown, Regular, Directory, Other };

// What tells whether a directory changed: its identity and its times.
struct DirStamp {
  FileId id;
  int64_t mtime = 0;  // nanoseconds
  int64_t ctime = 0;
  bool operator==(const DirStamp&) const = default;
};

// The stamp of directory path: false when it cannot be had.
bool dirstamp(const std::string& path, DirStamp& st);
// True when the directory's last change lies a clear second in the past.
bool settled(const DirStamp& st);
// Calls add(ctx, name, type) for each entry of directory path ("." and
// ".." too, where the host lists them); nothing when it cannot be read.
void listdir(const std::string& path, void (*add)(void* ctx, const char* name, Entry type),
             void* ctx);
// True when an entry of that path exists (a symbolic link not followed).
bool exists(const std::string& path);
// True when path is a directory or a link to one.
bool isdir(const std::string& path);
// A canonical absolute directory, or "" when the text names none.
std::string canonicaldir(const char* text);
// The host working directory: false when it cannot be had.
bool workingdir(std::string& dir);
// The host working directory as currentdrive() last read it ("" before),
// and a count of the times it was let go (forgetcwd()): a descriptor of
// it is good while both are what they were.
const std::string& knownworkdir();
uint64_t workdirgen();
// The texts of the variables MOXLAR_DRIVE_A to MOXLAR_DRIVE_Z (null where
// unset), the first of a name counting, as for getenv.
void drivevars(const char* (&texts)[26]);
// The text of one of them (drive index d), as drivevars() gives it.
const char* drivevar(int d);
// A number that differs for every reading of the variables that the
// last drivevars() or drivevar() may have made (where the host cannot
// tell, it changes every time): two calls with the same number gave the
// same texts.
uint64_t drivevarsgen();
// The same once the variables have been read again where they changed.
uint64_t drivevarsnow();
// Within one service the environment changes only where a handler of the
// program's runs: holdenv(true) lets the drive variables be read once for
// all the names it resolves, until holdenv(false); envmaychange() says that
// a handler ran.
void holdenv(bool on);
void envmaychange();
// An environment variable's text, or null.
const char* getvar(const char* name);
// The host directory of drive index d when no variable names one: the
// host root for C: on POSIX, the host drive of that letter on Windows;
// "" for none.
std::string hostdrive(int d);
// True when the host working directory cwd lies in host directory dir
// (dir is the whole of it or ends at one of its components), letter case
// aside where the host's names are.
bool holdsdir(const std::string& dir, const std::string& cwd);

// The watch on the directories whose listings are kept, where the host
// can report their changes. takechanges() takes the changes reported
// since its last call into the listings; watchdir() watches a directory
// from before it is read, false when the host cannot.
void takechanges();
bool watchdir(const std::string& key);
// The run itself made one change of a watched directory that the watch
// will report (see madefile()): where the host signals the changes, that
// report alone is no reason to read the watch.
void ownchange();
// True when watching a directory holds nothing that others notice (no
// handle that keeps the directory from being removed): a directory changed
// a moment ago is then watched as soon as it is read.
bool watchfreely();
// Lets go of every watch, so that the watched folders can be removed (an
// open folder cannot be, on Windows); what they kept is read again.
void dropwatches();
// Lets go of the watch as the run ends. Where the host makes the last
// holder of a watch wait for the kernel to retire it (Linux: some
// milliseconds), a process of its own, which holds nothing else of the
// run's, lets go of it instead, so that the run itself ends at once.
void endwatch();

// What the watch reports to the listings: directory key and everything
// below it may now be something else; an entry of directory key was made
// (added) or went away; the reports were lost, so nothing watched holds.
void dirgone(const std::string& key);
void entrychanged(const std::string& key, const std::string& name, bool added);
// The same for an entry made where no entry of that name was (not one
// renamed onto it), where the host tells the two apart.
void entrymade(const std::string& key, const std::string& name);
void forgetwatched();

}  // namespace dos::host

namespace dos::host {

// ---- The break protocol's host side ---------------------------------------

// Set by the host's handlers, with g_breakpending: a break waits; the
// first termination request that waits (its POSIX signal number), or 0.
extern volatile std::sig_atomic_t g_intpending;
extern volatile std::sig_atomic_t g_stoppending;

// Breaks are caught (on) or left to their default (off).
void catchbreaks(bool on);
// The termination requests are caught (on), or given back their default
// action, except those the program was started with ignored.
void catchstops(bool on);
// Notes which termination requests the program was started with ignored.
void notestops();
// Ends the process at once with the status, nothing flushed.
[[noreturn]] void quit(int status);

}  // namespace dos::host

namespace dos::host {

// ---- The claims and the update in place: the host's side ------------------
//
// commit.cc holds the order of the steps (claim, flush, backup, check
// again, switch, cancel); each host gives it the calls below.

// An open file pins its name (Windows): it cannot be renamed over, and
// deleted, the name stays until the file is closed. The claims' handles
// on a file are closed before it is renamed, and right after it is
// deleted (the host may delete it through one of them).
#ifdef _WIN32
constexpr bool OPENPINS = true;
#else
constexpr bool OPENPINS = false;
#endif

// Remembers what the file opened for reading under a DOS name was when the
// run first opened it.
void noteread(const char* dosname, const FileState& st);
// Closes the handles that the run's claims hold on the file at path (see
// OPENPINS).
void release(const std::string& path);
// A handle that the run's claims hold on the file at path, or NOHANDLE;
// rehold() puts h, a handle on the same file that holds the claim now, in
// its place (the caller closes the old one).
Handle heldon(const std::string& path);
void rehold(const std::string& path, Handle h);

// The entry at path, a symbolic link followed unless nofollow, or an open
// file: false with errno set when it cannot be had.
bool stateat(const std::string& path, FileState& st, bool nofollow);
bool stateof(Handle h, FileState& st);
// The entry at path, a link itself, as cheaply as the host tells it: 0,
// ENOENT where there is none, or another errno. Where the host tells no
// more, only the type is filled in.
int lookat(const std::string& path, FileState& st);
// Where a symbolic link at path leads, in the kept form, or "".
std::string realof(const std::string& path);
// The entry of directory dir that name stands for in any letter case (the
// host's spelling), or name itself where there is none; the whole path.
std::string entryin(const std::string& dir, const std::string& name);

enum class Lock { Held, Busy, None, Failed };
// Locks the open file exclusively without waiting. None: the file system
// has no locks; Failed: the error is recorded.
Lock lockfile(Handle h);

// What a claim finds under a name: the regular file there, opened for
// reading (Opened); no entry, so that one can be made (Missing); the entry
// going away meanwhile (Again); anything else, which the open that writes
// it reports (Other); or a failure (Failed, errno set).
enum class Found { Opened, Missing, Again, Other, Failed };
Found openclaimed(const std::string& path, Handle& h);
// Makes the regular file path where no entry is, opened for reading (the
// temporary file of an update, temp, for writing too): 0, EEXIST where an
// entry has come meanwhile, or another errno.
int makenew(const std::string& path, Handle& h, bool temp);
// Opens the regular file at path for reading alone, never through a
// symbolic link: NOHANDLE with errno set on failure.
Handle openheld(const std::string& path);
// Removes the entry at path that lookat() told of (a read-only file too)
// when, where the host told its identity, it is still that one: 0 (also
// when it is gone), or the errno.
int removeentry(const std::string& path, const FileState& was);
// Deletes the file at path, read-only or not (anyway), or as the host's
// own delete does (which refuses a read-only file on Windows): false with
// errno set.
bool deletefile(const std::string& path, bool anyway);

// Opens the library at path for its claim, following a symbolic link:
// link tells whether path is one, real the path of the file it leads to
// ("" with errno set when the host cannot tell, the file open all the
// same). 0, or the errno with nothing open.
int openlibrary(const std::string& path, bool& link, std::string& real, Handle& h);
// Opens the finished temporary file at path, itself and never through a
// link, so that its data can be flushed: NOHANDLE with errno set.
Handle openfinished(const std::string& path);
// A second name, to, for the file from: a hard link, or a copy with the
// attributes of lib where the file system has no links. 0, EEXIST where
// to exists, or another errno.
int linkorcopy(const std::string& from, const std::string& to, const FileState& lib);
// The finished file tfd (as tmp) takes what the library lib keeps on the
// file itself and goes to the disk: 0, or the errno.
int settle(Handle tfd, const FileState& tmp, const FileState& lib);
// Renames from to to, which is not there: 0, or the errno.
int movefile(const std::string& from, const std::string& to);
// Renames from over to in one step, to taking lib's attributes where the
// host keeps them on the name: 0, or the errno.
int replacefile(const std::string& from, const std::string& to, const FileState& lib);
// The directory that holds path, on the disk (where the rename is not
// written through): 0, or the errno.
int syncdir(const std::string& path);
// This process's number, for names of its own.
unsigned long processid();

}  // namespace dos::host

namespace dos::host {

// ---- Deleting and renaming by DOS names: the host's side -------------------
//
// files.cc holds the steps; movefile() and deletefile() above do the work.

// Whether the file of a resolved name may be deleted: 0, or the errno
// (EISDIR for a directory, ENOENT where a pinned name no longer holds the
// file it was pinned to).
int removable(const Resolved& where);
// True when a rename onto path would meet an entry (by any letter case,
// where the host finds entries so).
bool taken(const std::string& path);
// Whether two host paths lead to one existing file, as cheaply as the host
// tells it; Neither when neither exists.
enum class Same { Yes, No, Neither };
Same samefound(const Resolved& x, const Resolved& y);

}  // namespace dos::host

namespace dos::host {

// ---- Console keys: the host's side ----------------------------------------

// True when standard input is a terminal or console, which has keys.
bool keyboard();
// Reads one key: from a terminal or console in its raw modes for that read
// alone, else one byte; -1 at the end of the input. A second code that
// comes with it (an extended key's scan code, ext; or a byte read ahead)
// is left in next for the next read.
int readkey(int& next, bool& ext);
// True when a key typed on the terminal or console waits to be read.
bool keywaiting();
// Writes text to standard output at once, as the text stream would.
void writecon(const char* text, size_t n);

}  // namespace dos::host
