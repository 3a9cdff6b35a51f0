// What the files of src/platform/ share among themselves and show nobody
// else: the host state of a stream, the mapping of DOS names to host
// files, and the hooks for Ctrl-Break and critical errors.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>

#include "platform/platform.h"

namespace dos::host {

// Upper-cases the letters a to z only, as DOS does; every other byte stays.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// What a DOS name stands for on the host.
enum class Kind { File, Nul, Con, Prn, Aux };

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
  // A name pinned to one host file (the temporary file of an update): it
  // is opened only when it is still that file, never through a symbolic
  // link, and never created or truncated by the open itself.
  bool pinned = false;
  dev_t pindev = 0;
  ino_t pinino = 0;
};

// Maps a DOS name to a host file or a device: the drive letter to its host
// directory, each component to the host entry it matches (letter case
// aside, else by 8.3 form), a device name in any directory to the device.
Resolved resolve(const char* dosname);
// The host directory of drive index d (0 = A), canonical, or "" when the
// drive holds no files.
std::string drivedir(int d);
// The drive index holding the host working directory and the rest of the
// working directory below its host directory ("" at its root, else
// "/a/b"); -1 when no mapped drive holds it.
int currentdrive(std::string* rest);
// The device that the last component's base name names, or Kind::File.
Kind devicekind(const char* dosname);

// Keep the remembered directory listings of resolve() current: the
// program has created the host file path (a no-op when it existed), or
// renamed or removed the entry at path.
void created(const std::string& path);
void changed(const std::string& path);
// The directory part ("/" for the root or none) and the last component of
// a host path.
std::pair<std::string, std::string> splitpath(const std::string& path);

// The host file that a pinned DOS name stands for (see beginupdate());
// false for any other name.
bool pinnedname(const char* dosname, Resolved& r);
// Remembers what the file opened for reading under a DOS name was when the
// run first opened it (st, of the open file), or that the name was missing.
void noteread(const char* dosname, const struct stat& st);
void notemissing(const char* dosname);
// A host device or socket, which is no file to the program.
bool notafile(mode_t mode);
// The two stats are of one file (device and inode).
bool sameid(const struct stat& a, const struct stat& b);

// Remembers errno as the last error (for lasterror()).
void seterror(int err);

// Critical error on a disk drive (index) or a character device; does not
// return.
[[noreturn]] void critical_disk(int drive);
[[noreturn]] void critical_device();

// Flushes every stream open on CON before the console is used directly.
void flushcon();

// Break-aware system calls: retried after EINTR once a pending break has
// been dealt with (which may throw or end the process).
ssize_t xread(int fd, void* buf, size_t n);
ssize_t xpread(int fd, void* buf, size_t n, off_t offset);
ssize_t xwrite(int fd, const void* buf, size_t n);
// Writes all n bytes unless an error stops it; returns the count written
// and leaves errno set when it is short.
size_t writeall(int fd, const void* buf, size_t n);

}  // namespace dos::host
