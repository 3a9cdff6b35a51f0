#include "driver/breaks.h"

int main() { dos::exit(1); }
