// The command line: the librarian's grammar and report flag list, response
// files, file name completion and the help pages.
#pragma once

int librarian(int count, char** args);
bool flaglist(char* name);
int readres(const char* name);
void fullname(char* name);
void help();
