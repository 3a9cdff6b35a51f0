// Reports, examination and conversion: the module report written to the
// list file, the library check through which every input file is read, the
// "#" examiner of one object file and the "!" converter of Microsoft
// libraries. All of them read the catalogue that the scanner builds; only
// the check drives the scanner, and only the converter writes a library.
//
// The report reads the catalogue only: by the time it runs the input may be
// closed already. Each module's text is composed first and goes out as one
// write: the list stream gathers the bytes anyway, so what reaches a file or
// device is the same, without a call per name or per dash.
#include <cstring>
#include <string>

#include "core/breaks.h"
#include "omf/catalogue.h"
#include "report/report.h"

namespace {

constexpr int16_t LASTCOLUMN = 79;  // a line holds at most this many characters

// The text of the module being reported, kept from one module to the next.
std::string& text() {
  static auto* t = new std::string;
  return *t;
}

// Appends a fixed text: its length is known where it is written, so no
// appending has to measure it.
template <size_t N>
void put(std::string& t, const char (&literal)[N]) {
  t.append(literal, N - 1);
}

// Appends a number in base 10 or 16 (upper-case digits), at least width
// digits with leading zeros: what %lu, %lX and %08lX give.
void number(unsigned long value, unsigned base, int width = 1) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  while (end - at < width) *--at = '0';
  text().append(at, static_cast<size_t>(end - at));
}

// Writes a name or symbol list under its title, two blanks in, each name
// followed by one blank, wrapping before a name that would pass the last
// column. Empty names are not printed but still take their column.
template <size_t T, size_t N>
void namelist(const char (&title)[T], const char (&none)[N], const NameNode* head) {
  std::string& t = text();
  put(t, title);
  if (head->next == nullptr) put(t, none);
  int16_t column = 2;
  for (const NameNode* n = head->next; n != nullptr; n = n->next) {
    const auto length = static_cast<int16_t>(std::strlen(n->name));
    column = static_cast<int16_t>(column + length + 1);
    if (column > LASTCOLUMN) {
      put(t, "\n  ");
      column = static_cast<int16_t>(length + 3);
    }
    if (n->name[0] != '\0') {
      t.append(n->name, static_cast<size_t>(length));
      t += ' ';
    }
  }
  t += '\n';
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

void report(const Scan& scan) {
  const ReportFlags& f = scan.flags;
  // Without a flag nothing is reported, and there is no wait either.
  if (!f.h && !f.c && !f.n && !f.s) return;
  std::string& t = text();
  for (const ModuleNode* m = scan.catalogue->next; m != nullptr; m = m->next) {
    // The modules are visited in name order, all over memory, but the
    // nodes a scan made for one module mostly follow its entry: those of
    // the next module are asked for while this one is composed.
    if (m->next != nullptr)
      for (int line = 0; line < 8; ++line)
        __builtin_prefetch(reinterpret_cast<const char*>(m->next) + 64 * line);
    t.clear();
    if (f.h && m->name[0] != '\0') {
      put(t, "\n\n");
      t += m->name;
      t += '\n';
    }

    if (f.c) {
      put(t, "\nComments:\n");
      if (m->comlist->next == nullptr) put(t, "  *** no comments ***\n");
      for (const CommentNode* c = m->comlist->next; c != nullptr; c = c->next) {
        put(t, "  ");
        t += c->text;
        t += '\n';
      }
    }
    if (f.n) {
      namelist("\nSegment/Group Names:\n  ", "  *** no names ***\n", m->lnklist);
    }
    if (f.s) {
      namelist("\nPublic Symbols:\n  ", "  *** no symbols ***\n", m->symlist);
    }
    if (f.h) {
      // An object file has no position worth showing: it holds one module.
      if (!scan.object) {
        put(t, "\nOffset: ");
        number(static_cast<uint32_t>(m->offset), 16, 8);
        put(t, "H.  ");
      } else {
        t += '\n';
      }
      put(t, "Code and data size: ");
      number(m->size, 16);
      put(t, "H (");
      number(m->size, 10);
      put(t, ") bytes\n\n");
      if (!scan.object) t.append(80, '-');
    }
    if (!t.empty()) scan.list->write(t.data(), 1, t.size());

    // Some flag is set, so every module has been reported.
    if (m->next != nullptr && f.w) moreprompt();
  }
}
