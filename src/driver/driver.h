// The command line: the librarian's grammar, response files and the help
// pages.
#pragma once

// Opens the NUL device as the list file and makes the empty catalogue and
// command lists that every mode starts from; false after its message when
// the list file cannot be opened.
bool preparemodes();

int librarian(int count, char** args);
int readres(const char* name);
void help();
