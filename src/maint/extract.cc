#include "maint/maint.h"

int cpymods() { return 0; }
