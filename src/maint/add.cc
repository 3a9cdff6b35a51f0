#include "maint/maint.h"

int addmods() { return 0; }
