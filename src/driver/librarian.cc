// The standard librarian and library reporter: parses the library name with
// its report flag list, the commands, the list file and the new library
// name, then checks the library and runs the maintenance actions in order.
//
// Texts that do not fit the program's buffers (an argument beyond ARGSIZE,
// a file name beyond PATHSIZE as typed or after completion, an operand
// beyond OPERANDSIZE) are refused with a message naming the text and the
// program ends with status 1 before anything is written: cutting them would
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

// Copies one argument into the work buffer.
void takearg(char (&work)[ARGSIZE + 1], const char* arg) {
  if (!fitsarg(arg)) dos::exit(1);
  std::strcpy(work, arg);
}

// Copies a file name into one of the name buffers.
void takename(char* buffer, const char* name) {
  if (!fitsname(name)) dos::exit(1);
  std::strcpy(buffer, name);
}

// Gives a completed library name its default extension.
void libext(char* name) {
  if (!defaultext(name, ".LIB")) dos::exit(1);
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
  std::stable_sort(all.begin(), all.end(), [](const CommandEntry* a, const CommandEntry* b) {
    return std::strcmp(a->name, b->name) < 0;
  });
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
// bare name is an object file). Refused, and the run ended, when it cannot
// take its extension or completion makes it too long: found only by the add
// step, the refusal would come after the extraction had written its files.
void addfilename(const CommandEntry* e, char (&name)[OPERANDSIZE + 5]) {
  std::strcpy(name, e->name);
  if (std::strstr(name, ".LIB") == nullptr && std::strstr(name, ".OBJ") == nullptr) {
    if (std::strlen(name) + 4 > static_cast<size_t>(OPERANDSIZE)) {
      toolong(name);
      dos::exit(1);
    }
    std::strcat(name, ".OBJ");
  }
  fullname(name);
}

// The temporary and backup names of an update in place must fit as well.
void checkinplace() {
  char temporary[PATHSIZE + 1];
  if (withext(olib, ".$$$", temporary)) return;  // ".BAK" is as long
  const char* point = std::strrchr(lastpart(olib), '.');
  std::string stem(olib, point != nullptr ? size_t(point - olib) : std::strlen(olib));
  toolong(stem.c_str(), ".$$$");
  dos::exit(1);
}

// True when the list file names a file that the run reads or writes: opened
// for writing first, it would empty the library or a file to be added, or
// its buffered text would end up inside a library or object file written
// later. addfiles holds the add commands' files, completed.
bool listclash(const char* list, const std::vector<std::string>& addfiles) {
  if (onefile(list, olib)) return true;
  for (const std::string& name : addfiles)
    if (onefile(name.c_str(), list)) return true;
  for (const CommandEntry* e = cpylist->next; e != nullptr; e = e->next) {
    char name[OPERANDSIZE + 5];
    std::strcpy(name, lastpart(e->name));
    std::strcat(name, ".OBJ");
    if (namesfile(name, list)) return true;
  }
  if (dellist->next == nullptr && addlist->next == nullptr) return false;
  if (nlib[0] != '\0') return onefile(nlib, list);  // not an update in place
  char temporary[PATHSIZE + 1], backup[PATHSIZE + 1];
  return (withext(olib, ".$$$", temporary) && onefile(temporary, list)) ||
         (withext(olib, ".BAK", backup) && onefile(backup, list));
}

}  // namespace

int librarian(int count, char** args) {
  char work[ARGSIZE + 1] = "";
  bool listpending = false;
  bool newpending = false;

  libmode = 1;
  count = msoptions(count, args);

  takearg(work, args[1]);
  if (!flaglist(work, reportflags, libmode == 1)) {
    dos::err()->puts("moxlar: invalid library name\n");
    return 1;
  }
  int commas = countof(work, ',');
  cutat(work, ',');
  listpending = commas == 1;
  newpending = commas == 2;
  takename(olib, work);
  fullname(olib);
  libext(olib);

  // Examine the commands until a list file or new library argument ends
  // the scan; next is the argument behind it.
  work[0] = '\0';
  int next = count;
  Typed deletes, adds, copies;
  // Also on the invalid-parameter returns, so no entry is left unowned.
  auto enlistall = [&] {
    enlist(dellist, deletes);
    enlist(addlist, adds);
    enlist(cpylist, copies);
  };
  for (int i = 2; i < count; ++i) {
    takearg(work, args[i]);
    cutat(work, '/');  // drops /PAGESIZE:n and /P:n
    cutat(work, ';');
    if (work[0] == '\0') continue;

    bool del = false, add = false, copy = false;
    char* p = work;
    while (*p == '*' || *p == '+' || *p == '-') {
      if (*p == '-') del = true;
      if (*p == '*' && !add) copy = true;
      if (*p == '+' && !copy) add = true;
      ++p;
    }
    if (*p == '\0') {  // prefix characters only
      enlistall();
      return 0;
    }

    if (!del && !add && !copy) {
      if (!listpending && !newpending) {
        enlistall();
        return 0;
      }
      next = i + 1;
      break;
    }

    // Commands and reports exclude each other.
    reportflags = ReportFlags{};
    commas = countof(p, ',');
    cutat(p, ',');
    listpending = commas == 1;
    newpending = commas == 2;
    if (std::strlen(p) > static_cast<size_t>(OPERANDSIZE)) {
      dos::err()->printf("moxlar: command operand too long: %s\n", p);
      dos::exit(1);
    }
    if (del) record(deletes, p, true);
    if (add) record(adds, p, false, del);
    if (copy) record(copies, p, true);
  }
  enlistall();

  // Every name that a step will open is completed and checked before the
  // first file is written: the list file, the new library, the files to
  // add and the names of an update in place.
  if (listpending) {
    // The list file text is what the last examined argument left in the
    // work buffer. When argument 1 itself ended with the comma, nothing was
    // examined: the empty text completes to the current directory, which
    // cannot be opened, as with an empty field between two commas.
    cutat(work, ';');
    commas = countof(work, ',');
    if (commas > 1) return 0;
    if (commas == 1) {
      newpending = true;
      cutat(work, ',');
    }
    takename(lfile, work);
    upcase(lfile);
    fullname(lfile);
  }

  if (newpending) {
    const char* arg = args[next == count ? count - 1 : next];
    char name[ARGSIZE + 1];
    takearg(name, arg);
    cutat(name, ';');
    takename(nlib, name);
    fullname(nlib);
    libext(nlib);
    if (std::strcmp(nlib, olib) == 0) nlib[0] = '\0';  // update in place
  }

  std::vector<std::string> addfiles;
  for (const CommandEntry* e = addlist->next; e != nullptr; e = e->next) {
    char name[OPERANDSIZE + 5];
    addfilename(e, name);
    addfiles.emplace_back(name);
  }
  if (nlib[0] == '\0' && (dellist->next != nullptr || addlist->next != nullptr)) checkinplace();

  if (listpending) {
    dos::fclose(listfp);
    listfp = nullptr;
    // A deliberate safety choice: a list file that is one of the run's
    // libraries or object files is refused before it is opened (and so
    // emptied).
    if (listclash(lfile, addfiles)) {
      dos::err()->printf("moxlar: list file is a file of this run: %s\n", lfile);
      return 1;
    }
    listfp = dos::fopen(lfile, "wt");
    if (listfp == nullptr) {
      dos::err()->puts("moxlar: can't open list file\n");
      return 1;
    }
    // Waiting between modules only makes sense on the console.
    size_t n = std::strlen(lfile);
    if (n < 3 || std::strcmp(lfile + n - 3, "CON") != 0) reportflags.w = 0;
  }

  infp = dos::fopen(olib, "rb");
  if (infp == nullptr) {
    if (addlist->next == nullptr) {
      dos::err()->puts("moxlar: can't open original library file\n");
      return 1;
    }
    createlib = 1;
    std::strcpy(nlib, olib);
  } else {
    Scan scan = stepscan(infp, olib, modlist);
    if (!chkfile(scan, anycommand())) return 1;
    dos::fclose(infp);
    infp = nullptr;
  }

  if (cpylist->next != nullptr && !cpymods()) return 1;
  if (dellist->next != nullptr && !delmods()) return 1;
  if (addlist->next != nullptr && !addmods()) return 1;
  // Asked for the Microsoft layout, the library is written also without a
  // delete or add command.
  if (dellist->next != nullptr || addlist->next != nullptr || mspage != 0) rebuild();
  return 1;
}
