/*
 * Defines the state the program's steps share, zero or null at start.
 */
#include "state.h"

// One byte beyond PATHSIZE holds the NUL.
char olib[PATHSIZE + 1];
char lfile[PATHSIZE + 1];
char nlib[PATHSIZE + 1];
char resfile[PATHSIZE + 1];

dos::Stream* infp;
dos::Stream* listfp;
dos::Stream* newfp;
dos::Stream* objfp;
dos::Stream* resfp;

int16_t hflag, cflag, nflag, sflag, wflag;
int16_t libmode, objmode, modend, libend, createlib;
int32_t mspage;
volatile int16_t nobreak, jmparmed;

// Entries begin at modlist->next, behind a head node.
ModuleNode* modlist;
ModuleNode* newmod;
CommandEntry* addlist;
CommandEntry* dellist;
CommandEntry* cpylist;
