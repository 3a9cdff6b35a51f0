// The harness's debugger on Windows (debugger_windows.cc): the program
// started as its debuggee, with the faults of support/faults.h and a file
// size limit enforced at its calls.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/faults.h"

namespace testrun {

class Debugger {
 public:
  // Starts the program on a thread of its own, which stays its debugger
  // until it ends: create is CreateProcessW with the given extra creation
  // flags. Returns with create's result; pi and why as create left them.
  // A limit of 0 or more is the bytes any file written may grow to: the
  // write that crosses it writes up to it, the next fails with
  // ERROR_DISK_FULL.
  // Note faults are written to the file log.
  Debugger(std::vector<Fault> faults, long long limit, std::string log = "");
  ~Debugger();  // waits for the program's end: kill it first
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;
  bool start(const std::function<BOOL(DWORD flags, PROCESS_INFORMATION& pi)>& create,
             PROCESS_INFORMATION& pi, DWORD& why);
  // True once the program stops at a Hold fault; false when it ended or
  // timeout passed first.
  bool held(std::chrono::milliseconds timeout);
  // Lets a held program go on (its call then runs).
  void release();
  // Holds no more: the program runs on past every Hold fault, so that it
  // can be ended.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testrun
