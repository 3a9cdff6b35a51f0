/*
 * Leaves the buffer untouched, so the name keeps its text and length.
 */
#include "driver/driver.h"

void fullname(char*) {}
