// The program's shared state: every variable that more than one operation
// reads or writes, grouped by who writes it, and resetstate() that gives
// all of it its initial value. State that one operation keeps for itself
// stays in that operation's file.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int PATHSIZE = 64;     // characters of a file name buffer
constexpr int OPERANDSIZE = 66;  // characters of a command operand
constexpr int ARGSIZE = 81;      // characters of a work buffer (one argument)

struct ModuleNode;  // a catalogue entry (omf/catalogue.h)

// One recorded command operand, in a list sorted by name.
struct CommandEntry {
  CommandEntry* next;
  char name[OPERANDSIZE + 1];
  // An add entry of a replace command: its file must bring a module, or
  // the run writes no library (the deleted module would be lost).
  bool replace = false;
  // An add entry's file name as the command line's check completed it,
  // which the add step takes rather than completing it again; null when
  // not completed.
  const char* completed = nullptr;
};

// Name buffers: the command line, response file and completion fill them;
// the rebuild puts its temporary name in nlib.
extern char olib[PATHSIZE + 1];     // the library worked on
extern char lfile[PATHSIZE + 1];    // list file
extern char nlib[PATHSIZE + 1];     // new library; the rebuild's temporary name
extern char resfile[PATHSIZE + 1];  // response file

// Streams, each opened and closed by the operation that uses it.
extern dos::Stream* infp;    // the library or source being read (librarian steps)
extern dos::Stream* listfp;  // the list file; the NUL device until one is named
extern dos::Stream* newfp;   // the library being written (rebuild, conversion)
extern dos::Stream* objfp;   // the object file being written (extraction)
extern dos::Stream* resfp;   // the response file

// The letters of a report flag list: what a report lists of each module.
struct ReportFlags {
  int16_t h;  // module headers and the position/size line
  int16_t c;  // comments (COMENT parsed only when set)
  int16_t n;  // segment and group names (LNAMES parsed only when set)
  int16_t s;  // public symbols
  int16_t w;  // wait between modules
};
// The librarian's report flags, set only by the flag list parser, cleared by
// a command.
extern ReportFlags reportflags;

// Mode flags.
extern int16_t libmode;    // the report's subject is a library (librarian)
extern int16_t createlib;  // the library is to be created
// The layout of the library written: 0 the own layout; otherwise the
// Microsoft layout with this page size, or MSAUTO for the smallest that fits.
constexpr int32_t MSAUTO = -1;
extern int32_t mspage;
// The records read: 0 the 8086 set alone; 1 also the later ones (/X), as
// every OMF producer since the late 1980s writes them.
extern int16_t extended;

// Interruption state (see core/breaks.h).
extern volatile int16_t nobreak;   // Ctrl-Break ignored while non-zero
extern volatile int16_t jmparmed;  // a protected operation's jump is armed

// The library's catalogue (check, add and delete steps, rebuild) and the
// command lists (command line), each under a sentinel head that the entry
// point makes.
extern ModuleNode* modlist;    // head of the library's catalogue
extern CommandEntry* addlist;  // '+' operands, sorted
extern CommandEntry* dellist;  // '-' operands, sorted
extern CommandEntry* cpylist;  // '*' operands, sorted

// Empty names, no streams, every flag clear, no catalogue or command list:
// the state in which a run starts. Frees nothing.
void resetstate();
