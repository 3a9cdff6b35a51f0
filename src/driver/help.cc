#include "driver/driver.h"

void help() {}
