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
// Closes infp, the library or source file a step reads. A break noticed
// inside the close leaves the stream open and still named by infp, so the
// cancel path closes it; infp is cleared only once the stream is gone.
void closeinput();

// 1 when the step is done, 0 when it failed (after its message); the add
// step returns RUNREFUSED (core/breaks.h) for a name it cannot complete.
int cpymods();
int delmods();
int addmods();
int rebuild();
