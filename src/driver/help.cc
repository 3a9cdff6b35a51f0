// The help pages shown when the program is started without arguments: a
// table of text pieces on the standard error stream, with a pager prompt
// between pages.
#include <cstring>

#include "core/breaks.h"
#include "core/state.h"
#include "driver/driver.h"

namespace {

// Serves twice: it is printed as the prompt and recognised by help() as the page break. Its nine
// characters set the number of blanks that pagebreak() writes, so a longer or shorter prompt needs
// that string changed too. The table entries point to this array, so new wording here reaches all
// six breaks at once.
const char MORE[] = "  more ->";

// Each piece ends its own lines; "  more ->" is a page break and the empty
// piece ends the table.
const char* const helptext[] = {
    // Page 1: the standard librarian.
    "MOXLAR is really four programs in one.\n\n",
    "  (1)  'Standard MOXLAR.'  The command line for this program is:\n\n",
    "            moxlar olib [/PAGESIZE:n | /P:n] [command(s)][, lfile][, nlib]\n\n",
    "       where olib is the original library, lfile the listing file and nlib\n"
    "       the new library.  The page size option is ignored; it is accepted only\n"
    "       for compatibility with other MS-DOS librarians.  The commands are:\n\n",
    "            *<modname>         copy <modname> object module from olib to\n",
    "                               <modname>.OBJ file\n",
    "            -<modname>         delete <modname> object module from olib\n",
    "            +<modname>         add <modname>.OBJ object module to olib\n",
    "            +<libname>         append <libname>.LIB library file to olib\n",
    "            -* or *-<modname>  move <modname> object module from olib (copy to\n",
    "                               <modname>.OBJ file, delete <modname> from olib)\n",
    "            -+ or +-<modname>  replace <modname> object module in lib (delete\n",
    "                               <modname> from olib, add <modname>.OBJ to olib)\n\n\n",
    MORE,

    // Page 2: rules of the command line and response files.
    "       Commands are separated from each other by at least one blank, a tab\n"
    "       or a single comma.  Without nlib, a backup copy olib.BAK is made and\n"
    "       the updated library replaces olib.LIB; with nlib, the updated library\n"
    "       is written to nlib.LIB.  lfile may be any output file or device, for\n"
    "       example CON, PRN or A:LIBLIST.DAT; without lfile the NUL device is\n"
    "       used.\n\n",
    "       The parameters may also come from a response file, whose format is:\n\n",
    "       record-1:      olib [/PAGESIZE:n | /P:n]\n",
    "       record-2:      command(s) [&]\n",
    "       record-n:      lfile\n",
    "       record-n+1:    nlib\n\n",
    "       The parts have the meanings given above.  An '&' at the end of a\n"
    "       record means that more commands follow in the next record.  Commas\n"
    "       are not allowed before lfile or nlib in a response file.  See the\n"
    "       User's Guide for details.\n\n",
    MORE,

    // Page 3: the library reporter.
    "  (2)  'Library Reporter MOXLAR.'  The command line for this program is:\n\n",
    "            moxlar olib[(hcnsw)][, lfile]\n\n",
    "       olib and lfile are as above; hcnsw is the report flag list.  Any\n"
    "       combination of the flags may be given, or none at all, in which case\n"
    "       only a consistency check is made and nothing is reported unless an\n"
    "       error is found.  The flags are:\n\n",
    "            h  -  display module 'headers' only (the module name, minus any\n",
    "                  filename extension)\n",
    "            c  -  display module comment records (human-readable portion)\n",
    "            n  -  display module's group and segment names\n",
    "            s  -  display module's public symbol list\n",
    "            w  -  wait between modules (applies only when the report being\n",
    "                  given is of a library and <lfile> is CON)\n\n",
    "       Every flag but w implies h, so h alone is needed only for a list of\n"
    "       headers alone; n implies s.\n\n\n",
    MORE,

    // Page 4: the report's wait option and mixed use.
    "       The wait option works only when lfile is the console.  At the\n"
    "       report's prompt any key but Ctrl-C goes on to the next module;\n"
    "       Ctrl-C stops the listing at any point, also at that prompt.\n\n",
    "       Commands may be given together with a report flag list, but the\n"
    "       flags are then ignored.  See the User's Guide for details.\n",
    "\n\n\n\n\n\n\n\n\n\n\n\n",
    MORE,

    // Page 5: the object module examiner.
    "  (3)  'Object Module Examiner' MOXLAR.  The command line for this program\n",
    "       is:\n\n",
    "            moxlar #objmod[(<hcnsw>)][, lfile]\n\n",
    "       objmod is an object module (.OBJ) file, lfile the listing file and\n"
    "       hcnsw the report flag list as above.  Without flags a consistency\n"
    "       check of the object file is made, with a report only on error.  The\n"
    "       '#' is required.  This mode reports on a single object module file,\n"
    "       where other librarians work only on whole libraries.  See the User's\n"
    "       Guide for details.\n",
    "\n\n\n\n\n",
    MORE,

    // Page 6: the library converter.
    "  (4)  'Library Converter' MOXLAR.  The command line for this program is:\n\n",
    "            moxlar !mslib moxlar[, lfile]\n\n",
    "       mslib is the input library in the Microsoft LIB format, moxlar the\n"
    "       output library in the MOXLAR library format and lfile the listing\n"
    "       file or device; the '!' is required.  Libraries in the MOXLAR format\n"
    "       are about 20 - 25% smaller than their MS LIB counterparts and are\n"
    "       processed faster by the linker.  Only the conversion from MS LIB\n"
    "       format to MOXLAR format exists, not the reverse; the converted\n"
    "       library is a copy, and the MS LIB library is left unaltered.  See\n"
    "       the User's Guide for details.\n",
    "\n\n\n\n\n",
    MORE,

    // Page 7: closing notice.
    "       MOXLAR is free software, published under the MIT License.  It runs\n"
    "       as a cross tool on the host and reads and writes the same object\n"
    "       modules and libraries as on MS-DOS.\n\n"
    "       Report problems to the MOXLAR authors.\n",
    "",
};

// One page break: wait for a key typed after the prompt appeared.
void pagebreak() {
  // Keys typed while the page was printing must not skip the next page.
  while (dos::kbhit()) dos::getch();
  // help() has put the prompt out before the call, so the loop above also drops keys pressed just
  // ahead of it: three early Enter presses are three codes read and discarded, and this read then
  // waits for a fourth.
  int key = dos::getch();
  // Ctrl-C read as a key has the code 3 and must be turned into an abort by hand. userabort()
  // exits with status 1, so neither the erasing below nor the remaining pages follow.
  if (key == 3) userabort();
  // F1, for example, arrives as 0 and then 59. Left unread, the 59 would wait for the next reader
  // as if it were a key of its own. The test for 3 stands before this read and sees the first code
  // alone, so a second code of 3 does not abort.
  if (key == 0) dos::getch();  // second code of a function or cursor key
  // The nine blanks are as many as the characters of MORE, and the closing carriage return goes
  // back to the first column. No line feed is written, so the break takes up no line of its own.
  dos::out()->puts("\r         \r");
  // The text has no line end to push it out of a line-buffered stream, and the next page goes
  // through err(). Held back, the blanks could come out later and wipe the start of a line already
  // printed.
  dos::out()->flush();
}

}  // namespace

// Walks the table once and hands control to pagebreak() at each page break, so the seven pages
// stop six times. run() calls it before preparemodes(), when the list file is not open and the
// catalogue and command lists do not exist, so nothing here may rely on them.
void help() {
  // The end is a piece whose first character is zero, not a null pointer or a count. An empty
  // string put between two pages would end the help there, and without the closing one the loop
  // would run past the table.
  for (const char* const* piece = helptext; **piece != '\0'; ++piece) {
    dos::err()->puts(*piece);
    // Compares characters, not pointers, so a piece spelled out with the same text would pause
    // too; a prompt joined to other text in one literal would not.
    if (std::strcmp(*piece, MORE) == 0) pagebreak();
  }
  // The last page already ends its line, so this leaves one blank line below it.
  dos::err()->puts("\n");
}
