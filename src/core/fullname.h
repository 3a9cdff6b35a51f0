// File name completion: every name the program compares, records or opens
// is first turned into upper-case drive, absolute directory, name and
// extension, so that two spellings of one file compare equal.
#pragma once

// Completes name in place; it holds PATHSIZE characters. A name that
// completion would make longer than that is refused (false, after the
// refusal, name unchanged): cut, it would name some other file, so the run
// ends with status 1.
bool fullname(char* name);
// True when name, completed, is the completed file name file or stands for
// the same host file. A name too long to complete names no file of the run;
// one that completion makes too long names none either, but is refused as
// fullname refuses it, and *refused (when given) is set.
bool namesfile(const char* name, const char* file, bool* refused = nullptr);
// True when the completed names a and b stand for one file: the same text,
// or names that the host resolves to one file (any spelling, a link).
bool onefile(const char* a, const char* b);
