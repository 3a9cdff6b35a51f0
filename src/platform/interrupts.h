// Ctrl-Break, termination requests and critical errors.
//
// A break (SIGINT on POSIX, a Ctrl-C or Ctrl-Break console event on
// Windows) only raises a flag; it is noticed at the next call of any
// platform service, and the installed handler runs there, in the main flow,
// never inside the host's signal or event handler. So are the termination
// requests (SIGTERM and SIGHUP; a console's close, logoff and shutdown
// events) while a protected operation runs. Host I/O failures that DOS
// would report as critical errors end the program through the installed
// critical-error handler.
#pragma once

#include <csignal>

namespace dos {

// Set by the host's handlers; every service polls it (see breakpoll()).
extern volatile std::sig_atomic_t g_breakpending;

// Runs the installed Ctrl-Break handler if a break is pending. The handler
// may resume (return), terminate (_exit(0) here) or throw (the abort jump).
// A pending termination request in a Cancel stretch runs the stop handler
// instead (see setstop()).
void breakpoll_slow();
inline void breakpoll() {
  if (g_breakpending) breakpoll_slow();
}

// Ctrl-Break. The handler answers resume or terminate; it may instead throw
// to abandon the operation (the abort jump), and the exception then leaves
// the platform call that noticed the break.
enum class BreakAnswer { Resume, Terminate };
using BreakHandler = BreakAnswer (*)();
void setbreak(BreakHandler handler);

// Termination requests: SIGTERM and SIGHUP. Outside the stretches that a
// protected operation marks they keep their default action (or stay
// ignored when the program was started with them ignored). In a Cancel
// stretch such a signal is noticed like a break, at the next service call,
// and the installed stop handler runs there: it throws the abort jump, with
// no message, and the stretch becomes Hold. In a Hold stretch (a cancel
// path, a commit) the signal waits. Leaving the stretches (Default) after a
// signal was taken or held ends the process, streams flushed, with status
// 128 + the signal number.
enum class Stop { Default, Cancel, Hold };
using StopHandler = void (*)();
void setstop(StopHandler handler);
void stopmode(Stop mode);
// Returns to Default when the protected operation that made it is left,
// on every way out.
class StopScope {
 public:
  StopScope() = default;
  ~StopScope() { stopmode(Stop::Default); }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;
};

// Critical errors: the handler is told whether a disk drive failed (and its
// number, 0 for A) or another device. After it returns the process ends at
// once with status 2, nothing flushed.
struct CritError {
  bool disk;
  int drive;
};
using CritHandler = void (*)(const CritError&);
void setcrit(CritHandler handler);

}  // namespace dos
