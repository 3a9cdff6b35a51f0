// What the Windows harness shares with its console runs (PtyRun there).
#pragma once

#include <sys/types.h>

#include <chrono>

namespace testrun {

// For the program of a live PtyRun: waits until it reads a key (true), or
// ends, or timeout passes (false). False at once for any other process.
bool console_reading(pid_t pid, std::chrono::seconds timeout);

}  // namespace testrun
