// Text helpers shared by the parsers of the command line, the response
// file and the examiner and converter operands, and the refusal of texts
// that do not fit their fixed buffers.
#pragma once

void upcase(char* text);
// Ends text at its first c, if it has one.
void cutat(char* text, char c);
int countof(const char* text, char c);

// A name that does not fit its buffer is refused rather than cut: cut, it
// would name some other file. Prints the refusal of name + extension.
void toolong(const char* name, const char* extension = "");
// True when name + extension fits a name buffer; refuses it otherwise.
bool fitsname(const char* name, const char* extension = "");
// True when arg fits a work buffer; refuses it otherwise.
bool fitsarg(const char* arg);
// Appends extension to a name that holds no point; any point, also one in
// a directory part, counts as an extension. False, after the refusal, when
// the longer name would not fit.
bool defaultext(char* name, const char* extension);
