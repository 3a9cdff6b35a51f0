// The record scanner: dispatches one record by its type byte, makes a
// catalogue entry at every THEADR and lets the detail parsers fill it.
#pragma once

int scanrec(int type);
int rdtheadr();
int rdlibrec(int value);
// The catalogue name of a THEADR name of n bytes (0 to 255): upper case,
// cut at its last '.', at most NAMESIZE characters, into name.
void modulename(char* name, const char* raw, int n);
