// Ways of ending or breaking off work: fatal errors, the user's abort at a
// prompt, Ctrl-Break and critical errors.
//
// A protected operation (rebuild, extraction, conversion) arms the abort
// jump through protect() (core/protect.h), which does this:
//
//   jmparmed = 0;
//   try {
//     jmparmed = 1;
//     ... work ...
//   } catch (const AbortJump&) {
//     ... cancel path ...
//   }
//
// onbreak throws AbortJump from the platform call that noticed the break
// while jmparmed is set and nobreak is clear. A termination request
// (SIGTERM, SIGHUP) takes the same cancel path through onstop, silently,
// wherever the operation has marked its work as a Cancel stretch
// (dos::stopmode); the run then ends with 128 + the signal number.
#pragma once

#include "platform/platform.h"

struct AbortJump {};

// What a mode returns to the entry point, which ends the run by it: the one
// place that does, but for the fatal errors below.
constexpr int RUNINVALID = 0;  // arguments it cannot make sense of: status 1
constexpr int RUNDONE = 1;     // the run is over, errors it reported included: status 0
constexpr int RUNREFUSED = 2;  // a text that does not fit its buffer, refused with
                               // its message before anything is written: status 1

[[noreturn]] void fatal(const char* text);
[[noreturn]] void userabort();
dos::BreakAnswer onbreak();
[[noreturn]] void onstop();
void oncrit(const dos::CritError& error);
dos::BreakAnswer brkquit();
