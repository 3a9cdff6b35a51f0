// The entry point: installs the break and critical-error handlers, prints
// the banner, prepares the default list file and the list heads, splits
// arguments at commas and runs the mode that argument 1 chooses.
#include <new>
#include <string>
#include <vector>

#include "core/breaks.h"
#include "core/listfile.h"
#include "core/names.h"
#include "core/state.h"
#include "driver/driver.h"
#include "driver/msoption.h"
#include "report/report.h"

namespace {

const char VERSION[] = "1.00";

// Splits every argument behind its first comma unless the comma is its last
// character, so that "a,b" reads like "a, b". The remainder is held in a
// work buffer of ARGSIZE characters; a longer one is refused rather than
// cut (false after the refusal).
bool splitcommas(std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    size_t comma = args[i].find(',');
    if (comma == std::string::npos || comma + 1 == args[i].size()) continue;
    std::string rest = args[i].substr(comma + 1);
    if (!fitsarg(rest.c_str())) return false;
    args[i].resize(comma + 1);
    args.insert(args.begin() + static_cast<long>(i) + 1, rest);
  }
  return true;
}

// The status of a run whose arguments make no sense, after saying so.
int invalid() {
  dos::err()->puts("moxlar: invalid parameter - please consult User's Guide");
  dos::err()->puts(" or type 'moxlar'\n");
  return 1;
}

// The exit status of a mode's end.
int statusof(int ended) { return ended == RUNDONE ? 0 : 1; }

// Runs the mode that argument 1 chooses; the exit status.
int runmode(int count, char** argl) {
  const std::string first = argl[1];
  const char mode = first.empty() ? '\0' : first[0];
  // The librarian takes its options with its fields; the examiner and the
  // converter know only /X, which their scan needs to be made.
  const int n = mode == '!' || mode == '#' ? xoptions(count, argl) : count;
  Scan scan = modescan();
  switch (mode) {
    case '\0':
      return invalid();
    case '!':
      return statusof(convert(n, argl, scan));
    case '#':
      return statusof(examine(n, argl, scan));
    case '-':
      return first == "-v" ? 0 : invalid();
    case '@':
      if (count != 2) return invalid();
      return statusof(readres(argl[1] + 1));
    default: {
      const int ended = librarian(count, argl);
      return ended == RUNINVALID ? invalid() : statusof(ended);
    }
  }
}

int run(int argc, char** argv) {
  dos::setbreak(onbreak);
  dos::setcrit(oncrit);
  dos::setstop(onstop);

  resetstate();

  dos::out()->printf("\nMOXLAR - Object Module Library Manager  -  Version %s\n", VERSION);
  dos::out()->puts("Copyright (c) 2026 The MOXLAR authors.  MIT License.\n");
  dos::out()->puts("\n");

  if (argc < 2) {
    help();
    return 1;
  }

  if (!preparemodes()) return 1;

  // The modes take a count and a null-terminated list they may cut in
  // place; this storage lives until the program ends.
  static std::vector<std::string> args(argv, argv + argc);
  if (!splitcommas(args)) return 1;
  static std::vector<char*> list;
  for (std::string& a : args) list.push_back(a.data());
  list.push_back(nullptr);
  return runmode(static_cast<int>(args.size()), list.data());
}

}  // namespace

// The one place where a run ends, but for the fatal errors (core/breaks.h).
int main(int argc, char** argv) {
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
  // The librarian's list file; the other modes close theirs.
  closelist(listfp);
  listfp = nullptr;
  dos::exit(status);
}
