// Text helpers shared by the parsers of the command line, the response
// file and the examiner and converter operands, and the refusal of texts
// that do not fit their fixed buffers.
#pragma once

void upcase(char* text);
// Upper-cases the letters a to z only, as DOS does; every other byte stays.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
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
// The file name part of name: what follows its last '\', '/' or ':'.
const char* lastpart(const char* name);
// Writes name with the extension of its file name part replaced by ext (or
// ext appended when it has none) to out, which holds PATHSIZE characters.
// Only a point of the file name counts: one in a directory name must not
// send a temporary or backup file into another directory. False when the
// result would not fit.
bool withext(const char* name, const char* ext, char* out);

// Appends extension to a name whose file name part holds no point; a point
// in a directory name is no extension (a project in ~/proj-1.0 must still
// find MYLIB.LIB). False, after the refusal, when the longer name would not
// fit.
bool defaultext(char* name, const char* extension);
