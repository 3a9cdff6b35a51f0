// The Microsoft library converter ("!mslib moxlar[, lfile]"). The input is
// scanned whole by the library check, which catalogues every module with
// the position of its THEADR; each module is then copied record by record
// from there, in catalogue order, between the program's own header and end
// records, by the same copy loop as the rebuild. Page size, the filler
// between modules and the dictionary are never looked at.
//
// Writing the new library is a protected operation: a Ctrl-Break, SIGTERM
// or SIGHUP while it runs removes the partial output, and once it has
// ended, in any way, breaks are ignored for good. Two runs never write one
// new library at once.
#include <cstring>

#include "core/fullname.h"
#include "core/names.h"
#include "core/protect.h"
#include "core/state.h"
#include "omf/catalogue.h"
#include "omf/format.h"
#include "omf/modcopy.h"
#include "report/report.h"

namespace {

// Copies a file name operand into a name buffer without one trailing ','
// or ';', and tells which of them it had ('\0' for none), or -1 when the
// name does not fit.
int takename(char* buffer, const char* operand) {
  size_t length = std::strlen(operand);
  char last = '\0';
  if (length > 0 && (operand[length - 1] == ',' || operand[length - 1] == ';'))
    last = operand[--length];
  if (length > static_cast<size_t>(PATHSIZE)) {
    toolong(operand);
    return -1;
  }
  std::memcpy(buffer, operand, length);
  buffer[length] = '\0';
  return last;
}

void closeboth() {
  dos::fclose(infp);
  infp = nullptr;
  dos::fclose(newfp);
  newfp = nullptr;
}

// The messages of a failed copy are printed inside the protected stretch,
// so a break while they are written still takes the cancel path.
Work readerror() {
  dos::err()->puts("moxlar: error reading MS-LIB library\n");
  return Work::Failed;
}

Work writeerror() {
  dos::err()->puts("moxlar: error writing MOXLAR library file\n");
  return Work::Failed;
}

// Copies one catalogued module, THEADR to MODEND, from infp to newfp,
// through the module copy loop of the maintenance steps, which reads the
// records as the check did (filler between them included) and leaves the
// filler out.
Work copyone(const ModuleNode* m) {
  listfp->printf("  copying module %s ...\n", m->name);
  if (!atmodule(m)) return readerror();
  switch (copymodule(tolibrary)) {
    case ModCopy::Done:
      return Work::Done;
    case ModCopy::Unloaded:
      return Work::Failed;  // viewrec has said why
    case ModCopy::Unwritten:
      return writeerror();
    case ModCopy::Unread:
      return readerror();
  }
  return Work::Failed;
}

Work copylibrary() {
  listfp->printf("Converting %s to %s ...\n", olib, nlib);
  infp->rewind();
  if (newfp->write(omf::libheader, sizeof omf::libheader, 1) != 1) return writeerror();
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next)
    if (copyone(m) != Work::Done) return Work::Failed;
  if (newfp->write(omf::libtrailer, sizeof omf::libtrailer, 1) != 1) return writeerror();
  // The last bytes are still buffered; a disk that cannot take them must
  // fail the conversion here rather than pass unnoticed at the close.
  if (newfp->flush() != 0) return writeerror();
  return Work::Done;
}

}  // namespace

int convert(int count, char** args) {
  // Every way out leaves the stretches in which a termination request is
  // turned into the failure step.
  dos::StopScope stops;
  if (count != 3 && count != 4) return 0;

  if (takename(olib, args[1] + 1) < 0) return 0;
  fullname(olib);
  if (!defaultext(olib, ".LIB")) return 0;

  infp = dos::fopen(olib, "rb");
  if (infp == nullptr) {
    dos::err()->puts("moxlar: can't open MS-LIB library file\n");
    nobreak = 1;
    closeboth();
    return 1;
  }
  if (!chkfile()) {
    dos::err()->puts("moxlar: invalid MS-LIB library format\n");
    closeboth();
    return 1;
  }

  const int last = takename(nlib, args[2]);
  if (last < 0) {
    closeboth();
    return 0;
  }
  // Completed before the list file is opened, so the list can be kept off
  // both libraries.
  fullname(nlib);
  if (!defaultext(nlib, ".LIB")) {
    closeboth();
    return 0;
  }
  if (last == ',') {
    const char* name = count == 4 ? args[3] : "NUL";
    if (!fitsname(name)) {
      closeboth();
      return 0;
    }
    std::strcpy(lfile, name);
    upcase(lfile);
    // Opened for writing, a list file of the same name would empty the
    // input, or be written over the new library.
    if (namesfile(lfile, olib) || namesfile(lfile, nlib)) {
      dos::err()->printf("moxlar: list file is a library of this conversion: %s\n", lfile);
      nobreak = 1;
      closeboth();
      return 1;
    }
    dos::Stream* list = dos::fopen(lfile, "wt");
    if (list == nullptr) {
      dos::err()->puts("moxlar: can't open list file\n");
      nobreak = 1;
      closeboth();
      return 1;
    }
    dos::fclose(listfp);
    listfp = list;
  }

  // Two spellings of one file (letter case, an 8.3 form) are the same name:
  // creating the output would empty the input.
  if (std::strcmp(olib, nlib) == 0 || dos::samefile(olib, nlib)) {
    dos::err()->puts("moxlar: MS-LIB and MOXLAR libraries have same name\n");
    closeboth();
    return 1;
  }
  // A termination request waits from here until it can cancel the work.
  dos::stopmode(dos::Stop::Hold);
  dos::Claim claim = dos::claim(nlib);
  if (claim == dos::Claim::Busy) {
    dos::err()->printf("moxlar: library is being updated by another run: %s\n", nlib);
    closeboth();
    return 1;
  }
  newfp = claim == dos::Claim::Ok ? dos::fopen(nlib, "wb") : nullptr;
  if (newfp == nullptr) {
    if (claim == dos::Claim::Ok) dos::dropclaim(nlib);
    dos::err()->puts("moxlar: can't create MOXLAR library file\n");
    closeboth();
    return 1;
  }

  if (protect(copylibrary, closeboth)) {
    dos::fclose(infp);
    infp = nullptr;
    const int closed = dos::fclose(newfp);
    newfp = nullptr;
    if (closed == 0) return 1;
    writeerror();
  }
  dos::remove(nlib);
  return 0;
}
