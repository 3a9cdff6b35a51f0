// Files by their DOS names: delete, rename, identity, the current
// directory, and the split of a name into its parts.
#pragma once

#include <cstddef>

namespace dos {

// A host character device, block device or socket that is not one of the
// DOS devices is no file: opening it fails like opening a missing file (as
// for a directory). FIFOs are files.

// Delete a file: 0, or -1 (a missing file fails quietly).
int remove(const char* dosname);
// Deletes the partial output of a step that did not complete, as remove()
// does, when the name holds a regular file (through a symbolic link too).
// A FIFO there was only opened by the run, never made by it, and stays,
// as does anything else that is no regular file: 0, or -1.
int dropoutput(const char* dosname);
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
// The index of the first of the n names that stands for the same file as
// b, as samefile() tells, or n: b is looked up once, not once per name.
size_t firstsamefile(const char* b, const char* const* names, size_t n);
// The host's text for the last failed call's error.
const char* lasterror();

// A step of the program's own that resolves many names (the files of a
// command line, the objects added, the modules extracted) reads the drive
// variables once while a hold lives, as nothing but the program runs
// within it; a break handler that runs there lets go of what was read.
class EnvHold {
 public:
  EnvHold();
  ~EnvHold();
  EnvHold(const EnvHold&) = delete;
  EnvHold& operator=(const EnvHold&) = delete;
};

// The current drive and directory in DOS form ("C:\WORK", "C:\" at a
// root), at most size-1 characters. False when no mapped drive holds the
// working directory or the DOS form does not fit.
bool getcwd(char* buf, size_t size);
// The host's working directory is read once for the run: the program never
// changes it. Code that does (a test) calls this after each change; the
// directories watched so far are let go then too, so that they can be
// removed.
void forgetcwd();

// Split a file name into drive (2), directory (65), base name (8) and
// extension (4, with the point); each output is terminated and cut to its
// limit. Leading blanks are skipped; only the first 80 characters count.
constexpr size_t MAXDRIVE = 3, MAXDIR = 66, MAXFILE = 9, MAXEXT = 5;
void fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);

}  // namespace dos
