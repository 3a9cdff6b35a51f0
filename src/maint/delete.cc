#include "maint/maint.h"

int delmods() { return 0; }
