// The standard librarian and library reporter: parses the library name with
// its report flag list, the commands, the list file and the new library
// name, then checks the library and runs the maintenance actions in order.
//
// Texts that do not fit the program's buffers (an argument beyond ARGSIZE,
// a file name beyond PATHSIZE as typed or after completion, an operand
// beyond OPERANDSIZE) are refused with a message naming the text and the
// run ends with status 1 before anything is written: cutting them would
// silently work on some other file or module.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/breaks.h"
#include "core/fullname.h"
#include "core/names.h"
#include "core/state.h"
#include "driver/driver.h"
#include "driver/msoption.h"
#include "maint/maint.h"
#include "report/report.h"

namespace {

// How a step of the librarian ended: go on, or the run's end (RUNINVALID,
// RUNDONE or RUNREFUSED).
constexpr int ONWARD = -1;

// Copies one argument into the work buffer.
bool takearg(char (&work)[ARGSIZE + 1], const char* arg) {
  if (!fitsarg(arg)) return false;
  std::strcpy(work, arg);
  return true;
}

// Copies a file name into one of the name buffers and completes it; a
// library name gets its default extension too.
bool takename(char* buffer, const char* name, bool library = false) {
  if (!fitsname(name)) return false;
  std::strcpy(buffer, name);
  return fullname(buffer) && (!library || defaultext(buffer, ".LIB"));
}

// Entries of one command list in the order typed. They are linked into
// the list in name order once the scan is done: inserting each one with a
// walk from the head would make a long command line cost quadratic time.
using Typed = std::vector<CommandEntry*>;

// Links the typed entries into the list behind those already there, sorted
// by name; equal names keep the order in which they came.
void enlist(CommandEntry* head, const Typed& typed) {
  if (typed.empty()) return;
  Typed all;
  for (CommandEntry* p = head->next; p != nullptr; p = p->next) all.push_back(p);
  all.insert(all.end(), typed.begin(), typed.end());
  const auto before = [](const CommandEntry* a, const CommandEntry* b) {
    return std::strcmp(a->name, b->name) < 0;
  };
  // Makefiles mostly name their files in order: one pass tells, and spares
  // the sort.
  if (!std::is_sorted(all.begin(), all.end(), before))
    std::stable_sort(all.begin(), all.end(), before);
  CommandEntry* p = head;
  for (CommandEntry* e : all) p = p->next = e;
  p->next = nullptr;
}

// Records one command operand for a list. Module names (delete, copy) lose
// an object or library extension; file names to add keep it.
void record(Typed& typed, const char* operand, bool modulename, bool replace = false) {
  CommandEntry* e = new (std::nothrow) CommandEntry;
  if (e == nullptr) fatal("memory allocation error");
  e->next = nullptr;
  e->replace = replace;
  std::strcpy(e->name, operand);
  upcase(e->name);
  if (modulename) {
    char* ext = std::strstr(e->name, ".OBJ");
    if (ext == nullptr) ext = std::strstr(e->name, ".LIB");
    if (ext != nullptr) *ext = '\0';
  }
  typed.push_back(e);
}

// The name of an add command's file as the add step will complete it (a
// bare name is an object file). Refused when it cannot take its extension
// or completion makes it too long: found only by the add step, the refusal
// would come after the extraction had written its files.
bool addfilename(const CommandEntry* e, char (&name)[OPERANDSIZE + 5]) {
  std::strcpy(name, e->name);
  if (std::strstr(name, ".LIB") == nullptr && std::strstr(name, ".OBJ") == nullptr) {
    if (std::strlen(name) + 4 > static_cast<size_t>(OPERANDSIZE)) {
      toolong(name);
      return false;
    }
    std::strcat(name, ".OBJ");
  }
  return fullname(name);
}

// The temporary and backup names of an update in place must fit as well.
bool checkinplace() {
  char temporary[PATHSIZE + 1];
  if (withext(olib, ".$$$", temporary)) return true;  // ".BAK" is as long
  const char* point = std::strrchr(lastpart(olib), '.');
  std::string stem(olib, point != nullptr ? size_t(point - olib) : std::strlen(olib));
  toolong(stem.c_str(), ".$$$");
  return false;
}

// True when the list file names a file that the run reads or writes: opened
// for writing first, it would empty the library or a file to be added, or
// its buffered text would end up inside a library or object file written
// later. addfiles holds the add commands' files, completed. refused is set
// when an object file's name could not be completed.
bool listclash(const char* list, const std::vector<std::string>& addfiles, bool& refused) {
  if (onefile(list, olib)) return true;
  for (const std::string& name : addfiles)
    if (onefile(name.c_str(), list)) return true;
  for (const CommandEntry* e = cpylist->next; e != nullptr; e = e->next) {
    char name[OPERANDSIZE + 5];
    std::strcpy(name, lastpart(e->name));
    std::strcat(name, ".OBJ");
    if (namesfile(name, list, &refused)) return true;
    if (refused) return false;
  }
  if (dellist->next == nullptr && addlist->next == nullptr) return false;
  if (nlib[0] != '\0') return onefile(nlib, list);  // not an update in place
  char temporary[PATHSIZE + 1], backup[PATHSIZE + 1];
  return (withext(olib, ".$$$", temporary) && onefile(temporary, list)) ||
         (withext(olib, ".BAK", backup) && onefile(backup, list));
}

// What the parse of the command line leaves for the steps after it.
struct Parse {
  char work[ARGSIZE + 1] = "";  // the last argument examined
  bool listpending = false;     // a list file field follows
  bool newpending = false;      // a new library field follows
  int next = 0;                 // the argument behind the commands
};

// The fields that a comma count announces.
void pending(Parse& p, int commas) {
  p.listpending = commas == 1;
  p.newpending = commas == 2;
}

// Argument 1: the library name with its report flag list.
int parselibrary(Parse& p, const char* arg) {
  if (!takearg(p.work, arg)) return RUNREFUSED;
  if (!flaglist(p.work, reportflags, libmode == 1)) {
    dos::err()->puts("moxlar: invalid library name\n");
    return RUNDONE;
  }
  const int commas = countof(p.work, ',');
  cutat(p.work, ',');
  pending(p, commas);
  return takename(olib, p.work, true) ? ONWARD : RUNREFUSED;
}

// The commands of the arguments behind the library name, typed, until a
// list file or new library argument ends them; p.next is the argument
// behind that one.
int parsecommands(Parse& p, int count, char** args, Typed& deletes, Typed& adds, Typed& copies) {
  p.work[0] = '\0';
  p.next = count;
  for (int i = 2; i < count; ++i) {
    if (!takearg(p.work, args[i])) return RUNREFUSED;
    cutat(p.work, '/');  // drops /PAGESIZE:n and /P:n
    cutat(p.work, ';');
    if (p.work[0] == '\0') continue;

    bool del = false, add = false, copy = false;
    char* c = p.work;
    while (*c == '*' || *c == '+' || *c == '-') {
      if (*c == '-') del = true;
      if (*c == '*' && !add) copy = true;
      if (*c == '+' && !copy) add = true;
      ++c;
    }
    if (*c == '\0') return RUNINVALID;  // prefix characters only
    if (!del && !add && !copy) {
      if (!p.listpending && !p.newpending) return RUNINVALID;
      p.next = i + 1;
      return ONWARD;
    }

    // Commands and reports exclude each other.
    reportflags = ReportFlags{};
    const int commas = countof(c, ',');
    cutat(c, ',');
    pending(p, commas);
    if (std::strlen(c) > static_cast<size_t>(OPERANDSIZE)) {
      dos::err()->printf("moxlar: command operand too long: %s\n", c);
      return RUNREFUSED;
    }
    if (del) record(deletes, c, true);
    if (add) record(adds, c, false, del);
    if (copy) record(copies, c, true);
  }
  return ONWARD;
}

// The commands, each list in name order.
int parselists(Parse& p, int count, char** args) {
  Typed deletes, adds, copies;
  const int ended = parsecommands(p, count, args, deletes, adds, copies);
  // Also when the parse ended early, so that no entry is left unowned.
  enlist(dellist, deletes);
  enlist(addlist, adds);
  enlist(cpylist, copies);
  return ended;
}

// The list file and new library fields.
int parseoutputs(Parse& p, int count, char** args) {
  if (p.listpending) {
    // The list file text is what the last examined argument left in the
    // work buffer. When argument 1 itself ended with the comma, nothing was
    // examined: the empty text completes to the current directory, which
    // cannot be opened, as with an empty field between two commas.
    cutat(p.work, ';');
    const int commas = countof(p.work, ',');
    if (commas > 1) return RUNINVALID;
    if (commas == 1) {
      p.newpending = true;
      cutat(p.work, ',');
    }
    if (!fitsname(p.work)) return RUNREFUSED;
    std::strcpy(lfile, p.work);
    upcase(lfile);
    if (!fullname(lfile)) return RUNREFUSED;
  }
  if (p.newpending) {
    const char* arg = args[p.next == count ? count - 1 : p.next];
    char name[ARGSIZE + 1];
    if (!takearg(name, arg)) return RUNREFUSED;
    cutat(name, ';');
    if (!takename(nlib, name, true)) return RUNREFUSED;
    if (std::strcmp(nlib, olib) == 0) nlib[0] = '\0';  // update in place
  }
  return ONWARD;
}

// Every name that a step will open is completed and checked before the
// first file is written: the list file, the new library (both parsed), the
// files to add and the names of an update in place.
int checknames(std::vector<std::string>& addfiles) {
  const dos::EnvHold hold;
  for (const CommandEntry* e = addlist->next; e != nullptr; e = e->next) {
    char name[OPERANDSIZE + 5];
    if (!addfilename(e, name)) return RUNREFUSED;
    addfiles.emplace_back(name);
  }
  // The texts stay where they are from here on, and the run's steps come
  // within the life of addfiles.
  size_t i = 0;
  for (CommandEntry* e = addlist->next; e != nullptr; e = e->next)
    e->completed = addfiles[i++].c_str();
  if (nlib[0] == '\0' && (dellist->next != nullptr || addlist->next != nullptr) && !checkinplace())
    return RUNREFUSED;
  return ONWARD;
}

// Opens the list file named, which may be no file of the run.
int openlist(const std::vector<std::string>& addfiles) {
  dos::fclose(listfp);
  listfp = nullptr;
  // A deliberate safety choice: a list file that is one of the run's
  // libraries or object files is refused before it is opened (and so
  // emptied).
  bool refused = false;
  const bool clash = listclash(lfile, addfiles, refused);
  if (refused) return RUNREFUSED;
  if (clash) {
    dos::err()->printf("moxlar: list file is a file of this run: %s\n", lfile);
    return RUNDONE;
  }
  listfp = dos::fopen(lfile, "wt");
  if (listfp == nullptr) {
    dos::err()->puts("moxlar: can't open list file\n");
    return RUNDONE;
  }
  // Waiting between modules only makes sense on the console.
  size_t n = std::strlen(lfile);
  if (n < 3 || std::strcmp(lfile + n - 3, "CON") != 0) reportflags.w = 0;
  return ONWARD;
}

// Checks (and reports) the library, or, when it does not exist and files
// are to be added, has it created.
int readlibrary() {
  infp = dos::fopen(olib, "rb");
  if (infp == nullptr) {
    if (addlist->next == nullptr) {
      dos::err()->puts("moxlar: can't open original library file\n");
      return RUNDONE;
    }
    createlib = 1;
    std::strcpy(nlib, olib);
    return ONWARD;
  }
  Scan scan = stepscan(infp, olib, modlist);
  if (!chkfile(scan, anycommand())) return RUNDONE;
  dos::fclose(infp);
  infp = nullptr;
  return ONWARD;
}

// The maintenance steps in their order; each that fails ends the run.
int runsteps() {
  if (cpylist->next != nullptr && !cpymods()) return RUNDONE;
  if (dellist->next != nullptr && !delmods()) return RUNDONE;
  if (addlist->next != nullptr) {
    const int added = addmods();
    if (added != RUNDONE) return added == RUNREFUSED ? RUNREFUSED : RUNDONE;
  }
  // Asked for the Microsoft layout, the library is written also without a
  // delete or add command.
  if (dellist->next != nullptr || addlist->next != nullptr || mspage != 0) rebuild();
  return RUNDONE;
}

// Parses the command line.
int parse(int count, char** args, Parse& p) {
  int ended = parselibrary(p, args[1]);
  if (ended == ONWARD) ended = parselists(p, count, args);
  if (ended == ONWARD) ended = parseoutputs(p, count, args);
  return ended;
}

}  // namespace

int librarian(int count, char** args) {
  libmode = 1;
  count = msoptions(count, args);
  if (count < 0) return RUNREFUSED;
  Parse p;
  int ended = parse(count, args, p);
  std::vector<std::string> addfiles;
  if (ended == ONWARD) ended = checknames(addfiles);
  if (ended == ONWARD && p.listpending) ended = openlist(addfiles);
  if (ended == ONWARD) ended = readlibrary();
  if (ended == ONWARD) ended = runsteps();
  return ended;
}
