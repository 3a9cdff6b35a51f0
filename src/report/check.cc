// The library check: the one place where an input file is read from end to
// end. It feeds every record type byte to the scanner until the object
// module's MODEND or the library's end record, so nothing after that is
// ever read, and it decides whether the file is sound.
#include <cstdint>

#include "core/state.h"
#include "omf/catalogue.h"
#include "omf/msscan.h"
#include "omf/scanner.h"
#include "report/report.h"

namespace {

// Drives the scanner until the end condition holds or the file runs out.
// The last type value read is left in type: -1 after end of file or a
// failed read. 0 when the scanner rejected a record.
int readloop(const int16_t& endflag, int16_t& type) {
  int sound = 1;
  while (!infp->eof() && !endflag) {
    type = static_cast<int16_t>(infp->getc());
    if (type < 0 && infp->eof()) break;
    // A module runs from its THEADR through its MODEND, and that is how
    // the maintenance steps and the converter copy it: one that another
    // module or the end record follows before its MODEND would be copied
    // merged with what follows, or not at all. It is not sound.
    ModuleNode* current = newmod;
    const bool open = current != nullptr && !modend;
    const int16_t ended = libend;
    // Writing the Microsoft layout needs more of each module than the
    // catalogue keeps.
    const bool told = mspage != 0 && msrecords(type);
    const long at = told ? infp->tell() - 1 : 0;
    // After a read error -1 goes on to the scanner, which rejects it.
    if (!scanrec(type)) {
      sound = 0;
      break;
    }
    if (open && (newmod != current || (libend && !ended))) {
      newmod = current;  // the module that lacks its MODEND is named
      sound = 0;
      break;
    }
    if (told) msscanned(type, at);
  }
  // However the scan ended, the modules it read go in their order now.
  catorder(modlist);
  return sound;
}

// Record types are shown as 16-bit values, so the -1 of a file that ended
// reads FFFF.
unsigned typetext(int16_t type) { return static_cast<uint16_t>(type); }

}  // namespace

int chkfile(bool keep) {
  if (addlist->next != nullptr || dellist->next != nullptr || cpylist->next != nullptr)
    listfp->printf("Checking integrity of %s . . .\n", olib);

  newmod = nullptr;
  modend = 0;
  if (!objmode) libend = 0;
  int16_t type = -1;

  if (objmode) {
    if (!readloop(modend, type) || !modend) {
      dos::err()->printf("moxlar: invalid object record type %02XH\n", typetext(type));
      return 0;
    }
    // The module is complete; the name's job is done, so the buffer is free
    // for the next file the caller names. A caller that will read the file
    // again has it left open, as a library is.
    if (!keep) {
      dos::fclose(infp);
      infp = nullptr;
    }
    olib[0] = '\0';
    report();
    return 1;
  }

  if (!readloop(libend, type) || !libend) {
    dos::err()->puts("moxlar: invalid library format");
    if (!hflag && newmod != nullptr && newmod->name[0] != '\0')
      dos::err()->printf(" in module %s", newmod->name);
    dos::err()->printf(" at object record type %02XH\n", typetext(type));
    return 0;
  }
  report();
  return 1;
}
