// The command line: the librarian's grammar, response files and the help
// pages.
#pragma once

int librarian(int count, char** args);
int readres(const char* name);
void help();
