// The object module examiner ("#objmod[(hcnsw)][, lfile]"): checks one
// object file through the library check and, with report flags, lists its
// module as a library report would, without an offset. It returns 0 only
// for arguments it cannot make sense of.
#include <cstring>

#include "core/fullname.h"
#include "core/names.h"
#include "report/report.h"

namespace {

// The list file of an operand that ends in one comma: the next argument up
// to its ';'. -1 for arguments the examiner cannot make sense of, 0 when
// it is refused (after its message), 1 when scan.list is the file.
int openlist(const char* name, const char* objfile, Scan& scan) {
  if (std::strcmp(name, ";") == 0) return -1;
  if (std::strchr(name, ',') != nullptr) return -1;
  const size_t length = std::strcspn(name, ";");
  if (length > static_cast<size_t>(PATHSIZE)) {
    toolong(name);
    return -1;
  }
  char lfile[PATHSIZE + 1];
  std::memcpy(lfile, name, length);
  lfile[length] = '\0';
  // Opened for writing, a list file of the object file's name would
  // empty the file before it is read.
  if (namesfile(lfile, objfile)) {
    dos::err()->printf("moxlar: list file is the object file: %s\n", lfile);
    return 0;
  }
  dos::Stream* list = dos::fopen(lfile, "wt");
  if (list == nullptr) {
    dos::err()->printf("moxlar: can't open list file %s\n", lfile);
    return 0;
  }
  scan.list = list;
  return 1;
}

// The examiner's steps; the list file it opens is closed by examine.
int examinefile(int count, char** args, Scan& scan) {
  scan.object = true;

  // The operand is taken apart in a work buffer first, so that only the
  // name itself has to fit the name buffer.
  const char* operand = args[1] + 1;
  if (!fitsarg(operand)) return 0;
  char work[ARGSIZE + 1];
  std::strcpy(work, operand);
  if (!flaglist(work, scan.flags, false)) {
    dos::err()->puts("moxlar: invalid object file name specification\n");
    return 1;
  }
  cutat(work, ';');
  const int commas = countof(work, ',');
  cutat(work, ',');
  if (!fitsname(work)) return 0;
  char objfile[PATHSIZE + 1];
  std::strcpy(objfile, work);
  fullname(objfile);
  if (!defaultext(objfile, ".OBJ")) return 0;

  // An operand that ends in a comma with nothing after it names no list
  // file: the listing stays on the NUL device rather than failing a run
  // that is otherwise sound.
  if (commas == 1 && count == 3) {
    const int opened = openlist(args[2], objfile, scan);
    if (opened <= 0) return opened < 0 ? 0 : 1;
  }

  scan.in = dos::fopen(objfile, "rb");
  if (scan.in == nullptr) {
    dos::err()->printf("moxlar: can't open object file: %s\n", objfile);
    return 1;
  }
  scan.source = objfile;
  // The check reports on its own; its verdict changes nothing here.
  chkfile(scan, false);
  dos::fclose(scan.in);
  scan.in = nullptr;
  scan.source = "";
  return 1;
}

}  // namespace

int examine(int count, char** args, Scan& scan) {
  if (count > 3) return 0;
  dos::Stream* const list = scan.list;
  const int result = examinefile(count, args, scan);
  if (scan.list != list) dos::fclose(scan.list);
  scan.list = list;
  return result;
}
