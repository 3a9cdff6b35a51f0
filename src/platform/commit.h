// Writing libraries so that none is ever lost. Runs that would write the
// same library exclude each other through an exclusive claim on its file,
// held until the process ends (a killed run holds nothing). The file that
// a run first opened for reading under a name is remembered as it was then
// (identity, size, modification time), so that a change made by another
// run in the meantime is noticed before anything is replaced.
#pragma once

namespace dos {

enum class Claim {
  Ok,
  Busy,     // another run is writing that library
  Changed,  // the library is no longer what the run read
  Failed,   // lasterror() tells why
};

// Claims the file that a new library is written to, before it is emptied:
// locks the file under the name (creating an empty one when there is
// none). A name that the run found missing when it tried to read it must
// still be missing; an empty file that no run holds found there instead
// (a failed claim's) is removed. A claim that fails leaves nothing it
// made, and a read-only disk is a critical error. FIFOs and devices are
// not locked.
Claim claim(const char* dosname);
// Gives up the claim of a new library, or the temporary file of an update
// in place, that will not be written after all (its output could not be
// opened): the empty file that the claim made at the name goes, so that
// nothing is left there. Any other file stays, a FIFO found there too.
void dropclaim(const char* dosname);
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
// system has no links; an old backup is replaced only once the new one
// is complete), the temporary
// file takes the library's permission bits and, where the process may set
// them, its owner and group, is flushed to the disk and renamed over the
// library, and the directory is flushed. That the library is still what
// the run read is checked again right before the switch. On Failed the
// library is as it
// was; the temporary file is left for the caller to delete.
Claim commitupdate(const char* libname, const char* tempname, const char* backupname);
// Ends the claims of a run: locks released, pinned and remembered names
// forgotten. For programs that run several times in one process.
void endclaims();

}  // namespace dos
