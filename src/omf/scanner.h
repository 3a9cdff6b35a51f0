// The record scanner: dispatches one record by its type byte, makes a
// catalogue entry at every THEADR and lets the detail parsers fill it.
#pragma once

int scanrec(int type);
int rdtheadr();
int rdlibrec(int value);
