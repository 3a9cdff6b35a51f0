// The command line: the librarian's grammar, response files and the help
// pages.
#pragma once

#include "omf/scan.h"

// Opens the NUL device as the list file and makes the empty catalogue and
// command lists that every mode starts from; false after its message when
// the list file cannot be opened.
bool preparemodes();
// The scan context that the examiner and the converter read their file
// into: the list stream and the catalogue that preparemodes made.
Scan modescan();

int librarian(int count, char** args);
int readres(const char* name);
void help();
