// Ways of ending or breaking off work: fatal errors, the user's abort at a
// prompt, Ctrl-Break and critical errors, and the protection of the
// operations that write files over a long time (rebuild, extraction,
// conversion).
//
// A protected operation does its writing through protect(). While the
// abort jump is armed (jmparmed set, nobreak clear), onbreak throws
// AbortJump from the platform call that noticed the break, and protect()
// catches it and takes the operation's cancel path. Once a protected
// operation has ended, nobreak stays set: later breaks are ignored.
#pragma once

#include "platform/platform.h"

struct AbortJump {};

[[noreturn]] void fatal(const char* text);
[[noreturn]] void userabort();
dos::BreakAnswer onbreak();
void oncrit(const dos::CritError& error);
dos::BreakAnswer brkquit();

// How the writing of a protected operation ends by itself.
enum class Work {
  Done,    // complete
  Failed,  // failed, after the message that says why
  Left,    // given up while the jump was disarmed, the output left as it
           // stands: no cancel path, and breaks are not shut out
};

// When protect() arms the abort jump.
enum class Arm {
  Now,     // before the work starts
  ByWork,  // the work sets jmparmed itself once it has something to protect
};

// Runs work as a protected operation: jmparmed is cleared, then set as arm
// says; work may clear it for a stretch in which no jump may come. When work
// fails, or a break leaves it while the jump is armed, breaks are shut out
// (nobreak) and cancel closes the operation's files and removes its partial
// output. When work is done, breaks are shut out before the caller closes
// anything. True when work was done.
bool protect(Work (*work)(), void (*cancel)(), Arm arm = Arm::Now);
