#include "omf/details.h"

int rdcoment() { return 0; }
int rdlnames() { return 0; }
int rdpubdef() { return 0; }
int rdsegdef() { return 0; }
