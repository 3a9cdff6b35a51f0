// The Microsoft library layout, written when a run asks for it instead of
// the program's own: a header record filling the first page, each module on
// a page boundary followed by zero filler, an end record that brings the
// dictionary to a 512-byte boundary, and the dictionary of public names and
// module names that the linkers of that layout search by hash (omf/msdict.h
// makes it).
//
// The rebuild calls these around its own copy of the modules: msplan
// before it creates the output, mshead instead of its header record,
// mssink for each record, msmodend after each module and mstail instead
// of its end record.
#pragma once

#include <cstdint>

#include "omf/modcopy.h"
#include "omf/msdict.h"

// Lays out the catalogue's modules from what their scans found, chooses the
// page size, and builds the dictionary. 1 when the library can be written;
// 0 after its message (nothing has been written then).
int msplan();
// Writes the header record to newfp: true when it went out whole.
bool mshead();
// The copy loop's sink that writes each record of a module to newfp.
RecordSink mssink();
// After each module: fills newfp with zeros up to the next page. 1 when
// done; 0 when the write failed; -1 when the module did not come out as
// planned (its source changed since it was read).
int msmodend();
// Writes the end record and the dictionary: true when they went out whole.
bool mstail();
