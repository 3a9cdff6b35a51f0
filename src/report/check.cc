// The library check: the one place where an input file is read from end to
// end. It feeds every record type byte to the scanner until the object
// module's MODEND or the library's end record, so nothing after that is
// ever read, and it decides whether the file is sound.
#include <cstdint>

#include "omf/catalogue.h"
#include "omf/msscan.h"
#include "omf/scanner.h"
#include "report/report.h"

namespace {

// Drives the scanner until the end condition holds or the file runs out.
// The last type value read is left in type: -1 after end of file or a
// failed read. 0 when the scanner rejected a record.
int readloop(Scan& scan, const int16_t& endflag, int16_t& type) {
  dos::Stream* const in = scan.in;
  int sound = 1;
  while (!in->eof() && !endflag) {
    type = static_cast<int16_t>(in->getc());
    if (type < 0 && in->eof()) break;
    // A module runs from its THEADR through its MODEND, and that is how
    // the maintenance steps and the converter copy it: one that another
    // module or the end record follows before its MODEND would be copied
    // merged with what follows, or not at all. It is not sound.
    ModuleNode* current = scan.current;
    const bool open = current != nullptr && !scan.modend;
    const int16_t ended = scan.libend;
    // Writing the Microsoft layout needs more of each module than the
    // catalogue keeps.
    const bool told = scan.msfacts && msrecords(type);
    const long at = told ? in->tell() - 1 : 0;
    // After a read error -1 goes on to the scanner, which rejects it.
    if (!scanrec(scan, type)) {
      sound = 0;
      break;
    }
    if (open && (scan.current != current || (scan.libend && !ended))) {
      scan.current = current;  // the module that lacks its MODEND is named
      sound = 0;
      break;
    }
    if (told) msscanned(scan, type, at);
  }
  // However the scan ended, the modules it read go in their order now.
  catorder(scan.catalogue);
  return sound;
}

// Record types are shown as 16-bit values, so the -1 of a file that ended
// reads FFFF.
unsigned typetext(int16_t type) { return static_cast<uint16_t>(type); }

}  // namespace

int chkfile(Scan& scan, bool announce, bool keep) {
  if (announce) scan.list->printf("Checking integrity of %s . . .\n", scan.source);

  scan.current = nullptr;
  scan.modend = 0;
  if (!scan.object) scan.libend = 0;
  int16_t type = -1;

  if (scan.object) {
    if (!readloop(scan, scan.modend, type) || !scan.modend) {
      dos::err()->printf("moxlar: invalid object record type %02XH\n", typetext(type));
      return 0;
    }
    // The module is complete. A caller that will read the file again has
    // it left open, as a library is.
    if (!keep) {
      dos::fclose(scan.in);
      scan.in = nullptr;
    }
    report(scan);
    return 1;
  }

  if (!readloop(scan, scan.libend, type) || !scan.libend) {
    dos::err()->puts("moxlar: invalid library format");
    const ModuleNode* m = scan.current;
    if (!scan.flags.h && m != nullptr && m->name[0] != '\0')
      dos::err()->printf(" in module %s", m->name);
    dos::err()->printf(" at object record type %02XH\n", typetext(type));
    return 0;
  }
  report(scan);
  return 1;
}
