// Fatal errors, the user's abort at a prompt, and the Ctrl-Break and
// critical-error handlers that the entry point installs first of all.
#include "core/breaks.h"

#include "core/state.h"

void fatal(const char* text) {
  dos::err()->printf("\nmoxlar: %s -- aborting!\n", text);
  dos::exit(1);
}

void userabort() {
  dos::err()->puts("\nmoxlar: user requested abort!\n");
  dos::exit(1);
}

dos::BreakAnswer onbreak() {
  // Once a protected operation has ended, its output is final: a late
  // break must neither cancel it nor cut the run short.
  if (nobreak) return dos::BreakAnswer::Resume;
  dos::err()->puts("\nmoxlar: user requested abort!\n");
  // The terminate answer ends the process without flushing, so the
  // message has to be out now.
  dos::err()->flush();
  if (jmparmed) throw AbortJump{};
  return dos::BreakAnswer::Terminate;
}

void onstop() { throw AbortJump{}; }

void oncrit(const dos::CritError& error) {
  // The system's abort ends the program next; a break from here on must
  // neither be reported as the user's nor jump back into an operation.
  dos::setbreak(brkquit);
  // Built by hand: the print-string service takes a '$'-terminated text.
  static const char disk[] = "moxlar: disk error on drive %c: -- aborting!\n$";
  static const char device[] = "moxlar: device error -- aborting!\n$";
  char message[sizeof disk];
  const char* from = error.disk ? disk : device;
  char* to = message;
  for (; *from; ++from) {
    if (error.disk && from[0] == '%' && from[1] == 'c') {
      *to++ = static_cast<char>('A' + error.drive);
      ++from;
    } else {
      *to++ = *from;
    }
  }
  *to = '\0';
  dos::printstr(message);
}

dos::BreakAnswer brkquit() { return dos::BreakAnswer::Terminate; }
