// The options that stand for nothing in the fields: a run reads as if they
// were not there. Each may stand as an argument of its own or behind
// another text (a command, a file name), in any letter case.
// - /MS, or /MS:n with the page size n: the librarian writes the Microsoft
//   library layout.
// - /X or /EXTENDED: the extended record set is read, in every mode that
//   reads files.
#pragma once

// Takes every option out of the librarian's arguments and sets mspage from
// the last Microsoft-layout one (0 when there is none). An argument after
// the first that is left with nothing but the commas typed after the option
// gives them to the argument before it, and is dropped; the first (the
// library name) keeps what is left of it, so that an option alone there
// still names no library. args then points to a list of the program's own;
// the new count is returned. A page size other than a power of two from 16
// to 32768 is refused with its message, and -1 returned: the run ends with
// status 1 before anything is read or written.
int msoptions(int count, char**& args);
// The same for the examiner's and the converter's arguments, which take
// /X alone: /MS means nothing to them and stays as typed.
int xoptions(int count, char**& args);

// True when text is nothing but options (at least one; /MS only when ms):
// a token of a response file that makes no field of its own.
bool onlyoptions(const char* text, bool ms);
