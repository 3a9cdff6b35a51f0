// The object module examiner ("#objmod[(hcnsw)][, lfile]"): checks one
// object file through the library check and, with report flags, lists its
// module as a library report would, without an offset. It returns
// RUNINVALID only for arguments it cannot make sense of, RUNREFUSED for a
// text that does not fit its buffer.
#include <cstring>

#include "core/breaks.h"
#include "core/fullname.h"
#include "core/listfile.h"
#include "core/names.h"
#include "report/report.h"

namespace {

// The list file of an operand that ends in one comma: the next argument up
// to its ';'. ONWARD when scan.list is the file, else how the examiner
// ends.
constexpr int ONWARD = -1;

int openlist(const char* name, const char* objfile, Scan& scan) {
  if (std::strcmp(name, ";") == 0) return RUNINVALID;
  if (std::strchr(name, ',') != nullptr) return RUNINVALID;
  const size_t length = std::strcspn(name, ";");
  if (length > static_cast<size_t>(PATHSIZE)) {
    toolong(name);
    return RUNREFUSED;
  }
  char listname[PATHSIZE + 1];
  std::memcpy(listname, name, length);
  listname[length] = '\0';
  // Opened for writing, a list file of the object file's name would
  // empty the file before it is read.
  bool refused = false;
  if (namesfile(listname, objfile, &refused)) {
    dos::err()->printf("moxlar: list file is the object file: %s\n", listname);
    return RUNDONE;
  }
  if (refused) return RUNREFUSED;
  dos::Stream* list = dos::fopen(listname, "wt");
  if (list == nullptr) {
    dos::err()->printf("moxlar: can't open list file %s\n", listname);
    return RUNDONE;
  }
  scan.list = list;
  return ONWARD;
}

// The examiner's steps; the list file it opens is closed by examine.
int examinefile(int count, char** args, Scan& scan) {
  scan.object = true;

  // The operand is taken apart in a work buffer first, so that only the
  // name itself has to fit the name buffer.
  const char* operand = args[1] + 1;
  if (!fitsarg(operand)) return RUNREFUSED;
  char work[ARGSIZE + 1];
  std::strcpy(work, operand);
  if (!flaglist(work, scan.flags, false)) {
    dos::err()->puts("moxlar: invalid object file name specification\n");
    return RUNDONE;
  }
  cutat(work, ';');
  const int commas = countof(work, ',');
  cutat(work, ',');
  if (!fitsname(work)) return RUNREFUSED;
  char objfile[PATHSIZE + 1];
  std::strcpy(objfile, work);
  if (!fullname(objfile) || !defaultext(objfile, ".OBJ")) return RUNREFUSED;

  // An operand that ends in a comma with nothing after it names no list
  // file: the listing stays on the NUL device rather than failing a run
  // that is otherwise sound.
  if (commas == 1 && count == 3) {
    const int opened = openlist(args[2], objfile, scan);
    if (opened != ONWARD) return opened;
  }

  scan.in = dos::fopen(objfile, "rb");
  if (scan.in == nullptr) {
    dos::err()->printf("moxlar: can't open object file: %s\n", objfile);
    return RUNDONE;
  }
  scan.source = objfile;
  // The check reports on its own; its verdict changes nothing here.
  chkfile(scan, false);
  dos::fclose(scan.in);
  scan.in = nullptr;
  scan.source = "";
  return RUNDONE;
}

}  // namespace

int examine(int count, char** args, Scan& scan) {
  if (count > 3) return RUNINVALID;
  dos::Stream* const list = scan.list;
  const int result = examinefile(count, args, scan);
  if (scan.list != list) closelist(scan.list);
  scan.list = list;
  return result;
}
