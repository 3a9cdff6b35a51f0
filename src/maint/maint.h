// Library maintenance: extraction, deletion, addition and the rebuild.
// Deletion and addition change only the catalogue; extraction writes object
// files and the rebuild writes the library.
#pragma once

#include "omf/scan.h"

// The scan context in which a librarian step reads the file open as in,
// named source, into the catalogue under catalogue: the run's list stream,
// report flags and layout.
Scan stepscan(dos::Stream* in, const char* source, ModuleNode* catalogue);
// True when the run has a command: each file is then announced as checked.
bool anycommand();

// 1 when the step is done, 0 when it failed (after its message); the add
// step returns RUNREFUSED (core/breaks.h) for a name it cannot complete.
int cpymods();
int delmods();
int addmods();
int rebuild();
