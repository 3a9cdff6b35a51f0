// The module report, the library check, the object module examiner and the
// Microsoft library conversion.
#pragma once

#include "omf/scan.h"
#include "platform/platform.h"

// Lists the modules of the scan's catalogue on scan.list as scan.flags ask
// (an object module without its offset).
void report(const Scan& scan);
// Checks the file open as scan.in (scan.source names it) into the scan's
// catalogue, then reports it. The file stays open, except that a sound
// object file is closed (and scan.in cleared) once checked unless the
// caller keeps it for a second reading. With announce, the check says
// which file it checks.
int chkfile(Scan& scan, bool announce, bool keep = false);
// The modes of argument 1 "#..." and "!...". The file they check is read
// into scan, which comes with the list stream and the empty catalogue that
// every mode starts from. 0 for arguments they cannot make sense of.
int examine(int count, char** args, Scan& scan);
int convert(int count, char** args, Scan& scan);

// Cuts a library or object file name in place at its last ';' and then at
// its first '(', ' ' or '/'; the letters of a list "(hcnsw)" behind the '('
// set the report flags they name (the wait only for a library), and a ','
// typed after the list stays behind the name. False when no name is left.
bool flaglist(char* name, ReportFlags& flags, bool library);
