#include "core/state.h"

char olib[PATHSIZE + 1];
char lfile[PATHSIZE + 1];
char nlib[PATHSIZE + 1];
char resfile[PATHSIZE + 1];

dos::Stream* infp;
dos::Stream* listfp;
dos::Stream* newfp;
dos::Stream* objfp;
dos::Stream* resfp;

ReportFlags reportflags;
int16_t libmode, createlib;
int32_t mspage;
int16_t extended;
volatile int16_t nobreak, jmparmed;

ModuleNode* modlist;
CommandEntry* addlist;
CommandEntry* dellist;
CommandEntry* cpylist;

void resetstate() {
  olib[0] = lfile[0] = nlib[0] = resfile[0] = '\0';
  infp = listfp = newfp = objfp = resfp = nullptr;
  reportflags = ReportFlags{};
  libmode = createlib = 0;
  nobreak = 0;
  jmparmed = 0;
  modlist = nullptr;
  addlist = dellist = cpylist = nullptr;
  mspage = 0;
  extended = 0;
}
