#include "omf/scanner.h"

int scanrec(int) { return 0; }
int rdtheadr() { return 0; }
int rdlibrec(int) { return 0; }
