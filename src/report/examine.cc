#include "report/report.h"

int examine(int, char**) { return 0; }
