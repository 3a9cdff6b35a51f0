// Response files: the parameters of a run read from a text file, cut into
// tokens and shaped like a normalised command line (a field followed by a
// non-command field ends with one comma), then run in the mode they name.
#include <cstring>
#include <new>

#include "core/breaks.h"
#include "core/fullname.h"
#include "core/names.h"
#include "core/state.h"
#include "driver/driver.h"
#include "driver/msoption.h"
#include "report/report.h"

namespace {

constexpr int MAXARGS = 98;  // arguments taken from one response file

bool separator(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ',';
}

// Positions 1..MAXARGS hold the arguments, the one behind the last is null.
char* arglist[MAXARGS + 2];
char unused[] = "";

}  // namespace

int readres(const char* name) {
  if (!fitsname(name)) return RUNREFUSED;
  std::strcpy(resfile, name);
  if (!fullname(resfile)) return RUNREFUSED;
  resfp = dos::fopen(resfile, "rt");
  if (resfp == nullptr) {
    dos::err()->puts("moxlar: can't open response file specified\n");
    return 1;
  }

  arglist[0] = unused;
  arglist[1] = nullptr;
  int k = 1;
  int field = 0;  // the last argument that makes a field: it takes the comma
  char token[ARGSIZE + 1];

  // A failed read is told apart from the end of the text by the stream's
  // error indicator.
  auto next = [] {
    int c = resfp->getc();
    if (c == -1 && resfp->error()) {
      dos::err()->printf("moxlar: error reading resfile:  %s\n", resfile);
      return -2;
    }
    return c;
  };

  int c = next();
  while (c >= 0) {
    while (c >= 0 && separator(c)) c = next();
    int stored = 0;
    bool any = false;
    while (c >= 0 && !separator(c)) {
      any = true;
      if (stored < ARGSIZE) token[stored++] = static_cast<char>(c);
      c = next();
    }
    if (c == -2) return 1;
    token[stored] = '\0';
    if (any && k == MAXARGS + 1) {
      // Running the first arguments only would do something else than the
      // file says: a dropped new library name turns into an update in place.
      dos::err()->printf("moxlar: too many parameters in response file:  %s\n", resfile);
      return 0;
    }
    if (any) {
      // Room for the comma that a following non-command token adds.
      char* arg = new (std::nothrow) char[stored + 2];
      if (arg == nullptr) fatal("memory allocation error");
      std::memcpy(arg, token, stored + 1);
      arglist[k] = arg;
      // An option makes no field: /X in every mode, /MS in the librarian's.
      const bool option = k > 1 && onlyoptions(token, arglist[1][0] != '!' && arglist[1][0] != '#');
      if (k > 1 && !option && token[0] != '+' && token[0] != '-' && token[0] != '*')
        std::strcat(arglist[field], ",");
      if (!option) field = k;
      ++k;
      arglist[k] = nullptr;
    }
  }
  if (c == -2) return 1;

  if (k == 1) return 0;
  char** args = arglist;
  const char mode = arglist[1][0];
  if (mode == '!' || mode == '#') k = xoptions(k, args);
  Scan scan = modescan();
  switch (mode) {
    case '!':
      return convert(k, args, scan);
    case '#':
      return examine(k, args, scan);
    default:
      return librarian(k, arglist);
  }
}
