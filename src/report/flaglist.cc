// The report flag list "(hcnsw)" behind a library or object file name, read
// by the librarian's command line and by the examiner alike.
#include <cctype>
#include <cstring>

#include "report/report.h"

bool flaglist(char* name, ReportFlags& flags, bool library) {
  if (char* semi = std::strrchr(name, ';')) *semi = '\0';
  char* stop = name + std::strcspn(name, "( /");
  const char found = *stop;
  *stop = '\0';
  if (found == '(') {
    // The name is cut before the list, so commas appended to it never
    // outgrow the text they came from.
    char* end = stop;
    for (const char* p = stop + 1; *p != '\0'; ++p) {
      switch (std::toupper(static_cast<unsigned char>(*p))) {
        case ',':
          // A comma typed after ")" must still follow the name.
          *end++ = ',';
          *end = '\0';
          break;
        case 'C':
          flags.h = flags.c = 1;
          break;
        case 'H':
          flags.h = 1;
          break;
        case 'N':
          flags.h = flags.s = flags.n = 1;
          break;
        case 'S':
          flags.h = flags.s = 1;
          break;
        case 'W':
          // Waiting makes sense only between the modules of a library
          // report, so it counts only after a letter that asks for one.
          if (library && flags.h == 1) flags.w = 1;
          break;
        default:
          break;
      }
    }
  }
  return name[0] != '\0';
}
