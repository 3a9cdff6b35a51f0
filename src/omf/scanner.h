// The record scanner: dispatches one record by its type byte, makes a
// catalogue entry at every THEADR and lets the detail parsers fill it.
#pragma once

#include "omf/scan.h"

// Reads the record whose type byte was just read from scan.in. 1 when it is
// sound; a record that fails, and the library's end record, end the scan,
// and the scan's catalogue is then put in its order.
int scanrec(Scan& scan, int type);
// THEADR: a new entry appended to the scan's catalogue, its current entry.
int rdtheadr(Scan& scan);
// A library header (value 0) or end record (1): sets scan.libend to value.
int rdlibrec(Scan& scan, int value);
// The catalogue name of a THEADR name of n bytes (0 to 255): upper case,
// cut at its last '.', at most NAMESIZE characters, into name.
void modulename(char* name, const char* raw, int n);
