#include "report/report.h"

int convert(int, char**) { return 0; }
