// The one way a protected operation (rebuild, extraction, conversion) runs
// its writing: under the abort jump of core/breaks.h, with breaks shut out
// for good once it ends, so that each operation reads as its steps.
#pragma once

#include "platform/platform.h"

// How the writing of a protected operation ends by itself.
enum class Work {
  Done,    // complete
  Failed,  // failed, after the message that says why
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

// The work of an Arm::ByWork operation arms the jump through this once it
// has something to protect.
void armabort();
// Shuts breaks out for good (nobreak): a step whose last message must not be
// cut short, or whose output is final, calls it; protect() does so when its
// work ends.
void shutbreaks();

// Opens a protected operation's output for writing before its work starts:
// the open of a FIFO waits for a reader, and a termination request in the
// meantime must end the run as it would at any later step, not wait with
// it. Null when the open failed, with stopped set when such a request
// ended it (nothing has been written then).
dos::Stream* openoutput(const char* name, bool& stopped);
