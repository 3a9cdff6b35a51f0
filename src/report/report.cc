#include "report/report.h"

void report() {}
