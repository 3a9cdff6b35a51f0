// Reports, examination and conversion: the module report written to the
// list file, the library check through which every input file is read, the
// "#" examiner of one object file and the "!" converter of Microsoft
// libraries. All of them read the catalogue that the scanner builds; only
// the check drives the scanner, and only the converter writes a library.
//
// The report reads the catalogue only: by the time it runs the input may be
// closed already. Every piece of text goes out as one write, the dashes one
// by one, because that is the exact stream of writes a list device sees.
#include <cstring>

#include "core/breaks.h"
#include "core/state.h"
#include "omf/catalogue.h"
#include "report/report.h"

namespace {

constexpr int16_t LASTCOLUMN = 79;  // a line holds at most this many characters

// Writes a name or symbol list under its title, two blanks in, each name
// followed by one blank, wrapping before a name that would pass the last
// column. Empty names are not printed but still take their column.
void namelist(const char* title, const char* none, const NameNode* head) {
  listfp->puts(title);
  if (head->next == nullptr) listfp->puts(none);
  int16_t column = 2;
  for (const NameNode* n = head->next; n != nullptr; n = n->next) {
    const auto length = static_cast<int16_t>(std::strlen(n->name));
    column = static_cast<int16_t>(column + length + 1);
    if (column > LASTCOLUMN) {
      listfp->puts("\n  ");
      column = static_cast<int16_t>(length + 3);
    }
    if (n->name[0] != '\0') listfp->printf("%s ", n->name);
  }
  listfp->puts("\n");
}

// The wait between two modules of a library report.
void moreprompt() {
  dos::out()->puts("more -> ");
  int key = dos::getch();
  if (key == 3) userabort();
  // An extended key arrives as 0 and a second code; both belong to the one
  // key pressed, so the second must not answer the next prompt.
  if (key == 0) dos::getch();
  // At the end of piped input there is no key to wait for: go on.
  dos::out()->puts("\r       \r");
}

}  // namespace

void report() {
  bool reported = false;
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
    if (hflag && m->name[0] != '\0') listfp->printf("\n\n%s\n", m->name);

    if (cflag) {
      listfp->puts("\nComments:\n");
      if (m->comlist->next == nullptr) listfp->puts("  *** no comments ***\n");
      for (const CommentNode* c = m->comlist->next; c != nullptr; c = c->next)
        listfp->printf("  %s\n", c->text);
      reported = true;
    }
    if (nflag) {
      namelist("\nSegment/Group Names:\n  ", "  *** no names ***\n", m->lnklist);
      reported = true;
    }
    if (sflag) {
      namelist("\nPublic Symbols:\n  ", "  *** no symbols ***\n", m->symlist);
      reported = true;
    }
    if (hflag) {
      // An object file has no position worth showing: it holds one module.
      if (!objmode)
        listfp->printf("\nOffset: %08lXH.  ", static_cast<unsigned long>(static_cast<uint32_t>(m->offset)));
      else
        listfp->puts("\n");
      listfp->printf("Code and data size: %lXH ", static_cast<unsigned long>(m->size));
      listfp->printf("(%lu) bytes\n\n", static_cast<unsigned long>(m->size));
      if (!objmode)
        for (int i = 0; i < 80; ++i) listfp->puts("-");
      reported = true;
    }

    if (m->next != nullptr && reported && wflag) moreprompt();
  }
}
