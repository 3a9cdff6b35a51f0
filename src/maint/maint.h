// Library maintenance: extraction, deletion, addition and the rebuild.
// Deletion and addition change only the catalogue; extraction writes object
// files and the rebuild writes the library.
#pragma once

int cpymods();
int delmods();
int addmods();
int rebuild();
