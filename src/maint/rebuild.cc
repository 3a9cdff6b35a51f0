#include "maint/maint.h"

int rebuild() { return 0; }
