// The module report, the library check, the object module examiner and the
// Microsoft library conversion.
#pragma once

void report();
int chkfile();
int examine(int count, char** args);
int convert(int count, char** args);
