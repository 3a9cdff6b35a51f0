#include "driver/driver.h"

int readres(const char*) { return 0; }
