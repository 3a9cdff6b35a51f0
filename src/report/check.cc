#include "report/report.h"

int chkfile() { return 0; }
