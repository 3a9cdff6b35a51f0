#include "driver/driver.h"

int librarian(int, char**) { return 0; }
bool flaglist(char*) { return false; }
