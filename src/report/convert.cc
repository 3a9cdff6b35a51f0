// The Microsoft library converter ("!mslib moxlar[, lfile]"). The input is
// scanned whole by the library check, which catalogues every module with
// the position of its THEADR; each module is then copied record by record
// from there, in catalogue order, between the program's own header and end
// records, by the same copy loop as the rebuild. Page size, the filler
// between modules and the dictionary are never looked at.
//
// Writing the new library is a protected operation: a Ctrl-Break, SIGTERM
// or SIGHUP while it runs removes the partial output, and once it has
// ended, in any way, breaks are ignored for good. Two runs never write one
// new library at once.
#include <cstring>

#include "core/breaks.h"
#include "core/fullname.h"
#include "core/listfile.h"
#include "core/names.h"
#include "core/protect.h"
#include "omf/catalogue.h"
#include "omf/libwrite.h"
#include "omf/scan.h"
#include "report/report.h"

namespace {

// What the conversion works on, kept here for its protected stretch and its
// cancel path, which take no arguments.
struct Conversion {
  char from[PATHSIZE + 1];      // the Microsoft library
  char to[PATHSIZE + 1];        // the library written
  dos::Stream* in;              // the Microsoft library, open
  dos::Stream* out;             // the library written, open
  dos::Stream* list;            // the list stream
  const ModuleNode* catalogue;  // the Microsoft library's modules
};
Conversion run;

// Copies a file name operand into a name buffer without one trailing ','
// or ';', and tells which of them it had ('\0' for none), or -1 when the
// name does not fit.
int takename(char* buffer, const char* operand) {
  size_t length = std::strlen(operand);
  char last = '\0';
  if (length > 0 && (operand[length - 1] == ',' || operand[length - 1] == ';'))
    last = operand[--length];
  if (length > static_cast<size_t>(PATHSIZE)) {
    toolong(operand);
    return -1;
  }
  std::memcpy(buffer, operand, length);
  buffer[length] = '\0';
  return last;
}

void closeboth() {
  dos::fclose(run.in);
  run.in = nullptr;
  dos::fclose(run.out);
  run.out = nullptr;
}

// The messages of a failed copy are printed inside the protected stretch,
// so a break while they are written still takes the cancel path.
Work readerror() {
  dos::err()->puts("moxlar: error reading MS-LIB library\n");
  return Work::Failed;
}

Work writeerror() {
  dos::err()->puts("moxlar: error writing MOXLAR library file\n");
  return Work::Failed;
}

// Every module is read from the Microsoft library, where the check found
// it, through the module copy loop of the maintenance steps, which reads
// the records as the check did (filler between them included) and leaves
// the filler out.
LibWrite frominput(void*, const ModuleNode* m, dos::Stream*& in) {
  run.list->printf("  copying module %s ...\n", m->name);
  in = run.in;
  return LibWrite::Done;
}

// The end record, and the last buffered bytes: a disk that cannot take
// them must fail the conversion here rather than pass unnoticed at the
// close.
bool tailflushed(void* to) { return owntail(to) && static_cast<dos::Stream*>(to)->flush() == 0; }

Work copylibrary() {
  run.list->printf("Converting %s to %s ...\n", run.from, run.to);
  run.in->rewind();
  const LibraryWriter writer{tostream(run.out), run.out, ownhead, tailflushed, frominput, nullptr};
  switch (writelibrary(run.catalogue, writer)) {
    case LibWrite::Done:
      return Work::Done;
    case LibWrite::Unread:
      return readerror();
    case LibWrite::Unwritten:
      return writeerror();
    case LibWrite::Reported:
      break;
  }
  return Work::Failed;
}

// How a step of the conversion ended: go on, or the end of the run (a text
// too long for its buffer; a refusal or failure that the step reported).
enum class Step { On, TooLong, Ended };

int ended(Step s) {
  closeboth();
  return s == Step::TooLong ? RUNREFUSED : RUNDONE;
}

// Opens and checks the Microsoft library named by argument 1.
Step readinput(const char* operand, Scan& scan) {
  if (takename(run.from, operand) < 0) return Step::TooLong;
  if (!fullname(run.from) || !defaultext(run.from, ".LIB")) return Step::TooLong;
  run.in = dos::fopen(run.from, "rb");
  if (run.in == nullptr) {
    dos::err()->puts("moxlar: can't open MS-LIB library file\n");
    shutbreaks();
    return Step::Ended;
  }
  scan.in = run.in;
  scan.source = run.from;
  if (!chkfile(scan, false)) {
    dos::err()->puts("moxlar: invalid MS-LIB library format\n");
    return Step::Ended;
  }
  return Step::On;
}

// Opens the list file named, which may be neither library.
Step openlist(const char* name) {
  if (!fitsname(name)) return Step::TooLong;
  char listname[PATHSIZE + 1];
  std::strcpy(listname, name);
  upcase(listname);
  // Opened for writing, a list file of the same name would empty the
  // input, or be written over the new library.
  bool refused = false;
  if (namesfile(listname, run.from, &refused) ||
      (!refused && namesfile(listname, run.to, &refused))) {
    dos::err()->printf("moxlar: list file is a library of this conversion: %s\n", listname);
    shutbreaks();
    return Step::Ended;
  }
  if (refused) return Step::TooLong;
  dos::Stream* list = dos::fopen(listname, "wt");
  if (list == nullptr) {
    dos::err()->puts("moxlar: can't open list file\n");
    shutbreaks();
    return Step::Ended;
  }
  run.list = list;
  return Step::On;
}

// Takes the new library's name for this run alone and creates it.
Step createoutput() {
  // Two spellings of one file (letter case, an 8.3 form) are the same name:
  // creating the output would empty the input.
  if (std::strcmp(run.from, run.to) == 0 || dos::samefile(run.from, run.to)) {
    dos::err()->puts("moxlar: MS-LIB and MOXLAR libraries have same name\n");
    return Step::Ended;
  }
  // A termination request waits from here until it can cancel the work.
  dos::stopmode(dos::Stop::Hold);
  dos::Claim claim = dos::claim(run.to);
  if (claim == dos::Claim::Busy) {
    dos::err()->printf("moxlar: library is being updated by another run: %s\n", run.to);
    return Step::Ended;
  }
  bool stopped = false;
  run.out = claim == dos::Claim::Ok ? openoutput(run.to, stopped) : nullptr;
  if (run.out == nullptr) {
    if (claim == dos::Claim::Ok) dos::dropclaim(run.to);
    if (stopped) return Step::Ended;
    dos::err()->puts("moxlar: can't create MOXLAR library file\n");
    return Step::Ended;
  }
  return Step::On;
}

// The protected copy; a library that did not come out whole is removed
// (a FIFO it went to is the user's and stays).
int writeoutput() {
  if (protect(copylibrary, closeboth)) {
    dos::fclose(run.in);
    run.in = nullptr;
    const int closed = dos::fclose(run.out);
    run.out = nullptr;
    if (closed == 0) return RUNDONE;
    writeerror();
  }
  dos::dropoutput(run.to);
  // A conversion that did not complete ends the run with status 1.
  return RUNINVALID;
}

// The steps of the conversion, each ending it when it does not go on.
int convertsteps(int count, char** args, Scan& scan) {
  Step step = readinput(args[1] + 1, scan);
  if (step != Step::On) return ended(step);
  const int last = takename(run.to, args[2]);
  if (last < 0) return ended(Step::TooLong);
  // Completed before the list file is opened, so the list can be kept off
  // both libraries.
  if (!fullname(run.to) || !defaultext(run.to, ".LIB")) return ended(Step::TooLong);
  if (last == ',' && (step = openlist(count == 4 ? args[3] : "NUL")) != Step::On)
    return ended(step);
  if ((step = createoutput()) != Step::On) return ended(step);
  return writeoutput();
}

}  // namespace

int convert(int count, char** args, Scan& scan) {
  // Every way out leaves the stretches in which a termination request is
  // turned into the failure step.
  dos::StopScope stops;
  if (count != 3 && count != 4) return RUNINVALID;
  run = Conversion{};
  run.list = scan.list;
  run.catalogue = scan.catalogue;
  const int result = convertsteps(count, args, scan);
  if (run.list != scan.list) closelist(run.list);
  return result;
}
