#include "omf/records.h"

int readlen(uint16_t&, uint8_t&) { return 0; }
int skiprec(int) { return 0; }
std::unique_ptr<uint8_t[]> loadrec(uint32_t&) { return nullptr; }
