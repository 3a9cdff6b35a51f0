// The module report, the library check, the object module examiner and the
// Microsoft library conversion.
#pragma once

void report();
// Checks the file open as infp (olib names it), which stays open, except
// that a sound object file is closed once checked unless the caller keeps
// it for a second reading.
int chkfile(bool keep = false);
int examine(int count, char** args);
int convert(int count, char** args);

// Cuts a library or object file name in place at its last ';' and then at
// its first '(', ' ' or '/'; the letters of a list "(hcnsw)" behind the '('
// set the report flags they name, and a ',' typed after the list stays
// behind the name. False when no name is left.
bool flaglist(char* name);
