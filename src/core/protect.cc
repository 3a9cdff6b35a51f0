// The protected-write helper; see protect.h.
#include "core/protect.h"

#include "core/breaks.h"
#include "core/state.h"

bool protect(Work (*work)(), void (*cancel)(), Arm arm) {
  Work ended = Work::Failed;
  jmparmed = 0;
  try {
    if (arm == Arm::Now) jmparmed = 1;
    // A termination request now cancels the work as a break would.
    dos::stopmode(dos::Stop::Cancel);
    ended = work();
  } catch (const AbortJump&) {
    // The abort message is out; the cancel path follows.
  }
  // What follows (the cancel path, or the caller's closing and commit) runs
  // to its end; a termination request waits for it.
  dos::stopmode(dos::Stop::Hold);
  // Before anything else touches the system: a break noticed from here on
  // must find nothing to jump back to.
  shutbreaks();
  if (ended == Work::Done) return true;
  cancel();
  return false;
}

void armabort() { jmparmed = 1; }

void shutbreaks() { nobreak = 1; }

dos::Stream* openoutput(const char* name, bool& stopped) {
  stopped = false;
  dos::Stream* s = nullptr;
  dos::stopmode(dos::Stop::Cancel);
  try {
    s = dos::fopen(name, "wb");
  } catch (const AbortJump&) {
    stopped = true;
  }
  dos::stopmode(dos::Stop::Hold);
  return s;
}
