// Writes the catalogue out as a library in the program's own layout: the
// header record, every module's records in catalogue order copied from the
// file and position its entry records, and the end record.
//
// Either straight under a new name, or as an update in place: the library
// is written to a ".$$$" file, and only when that is complete is it
// committed: the original becomes the ".BAK" backup and the new file takes
// its name, in such a way that the name holds one whole library or the
// other at every instant. The original is only ever read, so no failure
// can damage it.
//
// Two runs never write one library at once: the second refuses before it
// writes anything, and a run whose library another run has replaced since
// it was read refuses to replace it in turn.
//
// A protected operation: a Ctrl-Break while the jump is armed deletes the
// partial output (a FIFO written to is the user's and stays) and fails the
// rebuild; SIGTERM and SIGHUP do the same until the output is complete,
// and wait for the commit once it is.
#include <cstring>
#include <vector>

#include "core/fullname.h"
#include "core/names.h"
#include "core/protect.h"
#include "core/state.h"
#include "maint/maint.h"
#include "maint/mslayout.h"
#include "omf/catalogue.h"
#include "omf/libwrite.h"
#include "omf/texttable.h"

namespace {

// False when the buffered rest could not be written out.
bool closeoutput() {
  int rc = dos::fclose(newfp);
  newfp = nullptr;
  return rc == 0;
}

void syserror() { dos::err()->printf("moxlar: %s\n", dos::lasterror()); }

// The messages of a failed write or read of the library, each with the
// failure it reports.
Work writeerror() {
  dos::err()->printf("moxlar: error writing to new library file\n");
  return Work::Failed;
}
Work readerror() {
  dos::err()->printf("moxlar: error reading from append file\n");
  return Work::Failed;
}

void changed() { dos::err()->printf("moxlar: library changed during the run: %s\n", olib); }

// The output would be written over a file that is still to be read (or over
// the original itself): opening it for writing would destroy that input.
// Another spelling of the name (letter case, an 8.3 form) may stand for the
// same file, so each distinct source of a like name is also asked of the
// host.
bool overwritesinput(bool inplace) {
  // Also when the new library is the original under another name (a link)
  // and no module is left to be read from it; a library made from nothing
  // bears the original's very name.
  if (std::strcmp(nlib, olib) == 0 ? inplace : dos::samefile(nlib, olib)) return true;
  size_t entries = 0;
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) ++entries;
  TextTable<bool> sources;
  sources.reserve(entries);
  std::vector<const char*> names;
  names.reserve(entries);
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
    if (!sources.emplace(m->srcfile, true).second) continue;
    if (std::strcmp(m->srcfile, nlib) == 0) return true;
    names.push_back(m->srcfile);
  }
  // The new library's name is looked up once for all of them.
  return dos::firstsamefile(nlib, names.data(), names.size()) < names.size();
}

// Runs only once protect() has ended, which has shut breaks out and holds
// termination requests.
int cancel() {
  dos::err()->printf("moxlar: update cancelled\n");
  closeinput();
  closeoutput();
  dos::dropoutput(nlib);
  return 0;
}

// The source file of the module being copied.
char source[PATHSIZE + 1];

// Each module is read from the file its entry names, opened when the
// module before came from another.
LibWrite opensource(void*, const ModuleNode* m, dos::Stream*& in) {
  if (std::strcmp(m->srcfile, source) != 0) {
    std::strcpy(source, m->srcfile);
    closeinput();
    // A file the add step checked is still open.
    infp = dos::unpark(source);
    // What the sources so far gave is on the disk before a file is
    // opened (which may wait, or fail), so a full disk shows there.
    if (infp == nullptr && newfp->flush() != 0) return LibWrite::Unwritten;
    if (infp == nullptr) infp = dos::fopen(source, "rb");
    if (infp == nullptr) {
      dos::err()->printf("moxlar: internal error -- can't open source file\n");
      return LibWrite::Reported;
    }
  }
  in = infp;
  return LibWrite::Done;
}

// The Microsoft layout pads each module to its page.
LibWrite mspadding(void*) {
  const int padded = msmodend();
  return padded > 0 ? LibWrite::Done : padded == 0 ? LibWrite::Unwritten : LibWrite::Unread;
}

// The protected stretch: the header, every module and the end record, in
// the layout asked for. Each module's bytes are fetched in one read of the
// extent its scan found. Failed after its message.
Work writeoutput() {
  source[0] = '\0';
  LibraryWriter writer{tostream(newfp), newfp, ownhead, owntail, opensource, nullptr};
  if (mspage != 0) {
    writer.records = mssink();
    writer.head = [](void*) { return mshead(); };
    writer.tail = [](void*) { return mstail(); };
    writer.modend = mspadding;
  }
  switch (writelibrary(modlist, writer)) {
    case LibWrite::Done:
      return Work::Done;
    case LibWrite::Unread:
      return readerror();
    case LibWrite::Unwritten:
      return writeerror();
    case LibWrite::Reported:
      break;
  }
  return Work::Failed;
}

// Takes the output for this run alone before anything is written to it:
// the library itself when it is updated in place (with the temporary file
// made beside it), or the new library. False after the refusal.
bool claimoutput(bool inplace) {
  dos::Claim claim;
  if (inplace)
    claim = dos::beginupdate(olib, nlib);
  else if (std::strcmp(nlib, olib) != 0 && !dos::unchanged(olib))
    claim = dos::Claim::Changed;  // the modules would come from another file
  else
    claim = dos::claim(nlib);
  switch (claim) {
    case dos::Claim::Ok:
      return true;
    case dos::Claim::Busy:
      dos::err()->printf("moxlar: library is being updated by another run: %s\n",
                         inplace ? olib : nlib);
      return false;
    case dos::Claim::Changed:
      changed();
      return false;
    case dos::Claim::Failed:
      break;
  }
  dos::err()->printf("moxlar: can't create new library file\n");
  return false;
}

// The output's name: the new library, or for an update in place the
// temporary file beside the library (inplace set). False after its message.
bool outputname(bool& inplace) {
  inplace = false;
  if (nlib[0] != '\0') {
    dos::out()->printf("Creating %s, One Moment Please . . .\n", nlib);
  } else {
    std::strcpy(nlib, olib);
    dos::out()->printf("Updating %s, One Moment Please . . .\n", nlib);
    if (!withext(olib, ".$$$", nlib)) {
      toolong(olib);
      nlib[0] = '\0';
      return false;
    }
    inplace = true;
  }
  if (overwritesinput(inplace)) {
    dos::err()->printf("moxlar: new library file would replace an input file\n");
    return false;
  }
  return true;
}

// Takes the output for this run and creates it. False after its message.
bool createoutput(bool inplace) {
  // A termination request waits from here until it can cancel the work.
  dos::stopmode(dos::Stop::Hold);
  if (!claimoutput(inplace)) return false;
  bool stopped = false;
  newfp = openoutput(nlib, stopped);
  if (newfp == nullptr) {
    if (!stopped) dos::err()->printf("moxlar: can't create new library file\n");
    // The empty file that the claim made (never a FIFO found there).
    dos::dropclaim(nlib);
    return false;
  }
  return true;
}

// Closes the written library and has the system commit it: false (after
// the cancel path) when its last buffer never reached the disk.
bool closewritten() {
  // A library whose last buffer never reached the disk must not replace
  // the original.
  if (!closeoutput()) {
    writeerror();
    cancel();
    return false;
  }
  // Reading the finished file back makes the system commit it; a problem
  // then is reported, but the file is as complete as it will get.
  dos::Stream* check = dos::fopen(nlib, "rb");
  if (check == nullptr || check->status() != 0) syserror();
  dos::fclose(check);
  closeinput();
  return true;
}

// The written library takes the original's place, which becomes the
// backup; or, under a new name, it stays as written unless the library
// its modules came from changed meanwhile.
int commit(bool inplace) {
  if (!inplace) {
    // Modules copied from a library that changed meanwhile may be anything.
    if (std::strcmp(nlib, olib) != 0 && !dos::unchanged(olib)) {
      changed();
      return cancel();
    }
    return 1;
  }

  char backup[PATHSIZE + 1];
  if (!withext(olib, ".BAK", backup)) {
    // Cannot happen when the ".$$$" name fitted; keep the original then.
    toolong(olib);
    return cancel();
  }
  // The one step that replaces the library. It fails as a whole, leaving
  // the original under its name (a library named like its backup, for
  // one, cannot be committed); the temporary file then goes.
  switch (dos::commitupdate(olib, nlib, backup)) {
    case dos::Claim::Ok:
      return 1;
    case dos::Claim::Changed:
      changed();
      break;
    case dos::Claim::Busy:
    case dos::Claim::Failed:
      syserror();
      break;
  }
  return cancel();
}

}  // namespace

int rebuild() {
  // Every way out leaves the stretches in which a termination request is
  // turned into the cancel path or waits for the commit.
  dos::StopScope stops;
  bool inplace = false;
  if (!outputname(inplace)) return 0;
  // The Microsoft layout's header needs every module's size and name first.
  if (mspage != 0 && !msplan()) return 0;
  if (!createoutput(inplace)) return 0;

  const bool written = protect(writeoutput, [] { cancel(); });
  // Files checked by the add step whose modules were all left out.
  dos::closeparked();
  if (!written || !closewritten()) return 0;
  return commit(inplace);
}
