// The option that asks for the Microsoft library layout: /MS, or /MS:n
// with the page size n, in any letter case. It may stand as an argument of
// its own or behind another text (a command, a file name), and stands for
// nothing in the fields: a run reads as if it were not there.
#pragma once

// Takes every option out of the arguments and sets mspage from the last one
// (0 when there is none). An argument after the first that is left with
// nothing but the commas typed after the option gives them to the argument
// before it, and is dropped; the first (the library name) keeps what is
// left of it, so that an option alone there still names no library. args
// then points to a list of the program's own; the new count is returned. A
// page size other than a power of two from 16 to 32768 is refused with its
// message, and -1 returned: the run ends with status 1 before anything is
// read or written.
int msoptions(int count, char**& args);

// True when text is nothing but options (at least one): a token of a
// response file that makes no field of its own.
bool onlymsoptions(const char* text);
