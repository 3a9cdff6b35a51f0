// The object module examiner ("#objmod[(hcnsw)][, lfile]"): checks one
// object file through the library check and, with report flags, lists its
// module as a library report would, without an offset. It returns 0 only
// for arguments it cannot make sense of.
#include <cstring>

#include "core/fullname.h"
#include "core/names.h"
#include "core/state.h"
#include "report/report.h"

int examine(int count, char** args) {
  if (count > 3) return 0;
  objmode = 1;

  // The operand is taken apart in a work buffer first, so that only the
  // name itself has to fit the name buffer.
  const char* operand = args[1] + 1;
  if (!fitsarg(operand)) return 0;
  char work[ARGSIZE + 1];
  std::strcpy(work, operand);
  if (!flaglist(work)) {
    dos::err()->puts("moxlar: invalid object file name specification\n");
    return 1;
  }
  cutat(work, ';');
  const int commas = countof(work, ',');
  cutat(work, ',');
  if (!fitsname(work)) return 0;
  std::strcpy(olib, work);
  fullname(olib);
  if (!defaultext(olib, ".OBJ")) return 0;

  // An operand that ends in a comma with nothing after it names no list
  // file: the listing stays on the NUL device rather than failing a run
  // that is otherwise sound.
  if (commas == 1 && count == 3) {
    const char* name = args[2];
    if (std::strcmp(name, ";") == 0) return 0;
    if (std::strchr(name, ',') != nullptr) return 0;
    const size_t length = std::strcspn(name, ";");
    if (length > static_cast<size_t>(PATHSIZE)) {
      toolong(name);
      return 0;
    }
    std::memcpy(lfile, name, length);
    lfile[length] = '\0';
    // Opened for writing, a list file of the object file's name would
    // empty the file before it is read.
    if (namesfile(lfile, olib)) {
      dos::err()->printf("moxlar: list file is the object file: %s\n", lfile);
      return 1;
    }
    dos::Stream* list = dos::fopen(lfile, "wt");
    if (list == nullptr) {
      dos::err()->printf("moxlar: can't open list file %s\n", lfile);
      return 1;
    }
    dos::fclose(listfp);
    listfp = list;
  }

  infp = dos::fopen(olib, "rb");
  if (infp == nullptr) {
    dos::err()->printf("moxlar: can't open object file: %s\n", olib);
    return 1;
  }
  // The check reports on its own; its verdict changes nothing here.
  chkfile();
  dos::fclose(infp);
  infp = nullptr;
  return 1;
}
