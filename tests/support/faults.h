// Faults injected into the program's calls of the host's file API, the
// Windows counterpart of strace's fault injection: the program runs under
// the test as its debugger, with a breakpoint at the entry of each named
// API function, and a rule says which calls fail (without running), end
// the program, or stop it until the test lets it go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testrun {

struct Fault {
  enum Action {
    Fail,  // return failure with error as the thread's last error
    Kill,  // end the program there (TerminateProcess), before the call runs
    Hold,  // stop the program there until Child::release(), then run the call
    Note,  // the call runs, and is written to Options::calllog as strace would
  };
  std::string call;  // the API function: CreateFileW, WriteFile, FlushFileBuffers,
                     // MoveFileExW, DeleteFileW, CreateHardLinkW, CopyFileW, or
                     // SetFileInformationByHandle's FileRenameInfo and
                     // FileDispositionInfo (a rename or deletion by handle)
  std::string path;  // only calls on this host file (any of their names, or
                     // the file of their handle); empty: every call
  int when = 0;      // only the Nth of the calls that match (from 1); 0: each
  Action action = Fail;
  unsigned long error = 0;  // Fail: the Windows error code
  int status = 137;         // Kill: the exit status (128 + SIGKILL, as on POSIX)
  std::string as{};         // Note: the system call's name it is written under
};

// The faults that strace's arguments ask for, for the calls that stand for
// those system calls on Windows: "-P PATH" and "-e inject=CALLS:error=E" or
// ":signal=SIGKILL" (a kill) or ":signal=SIGSTOP" (a hold), with ":when=N";
// "-e trace=CALLS" notes those calls (Note), "-y" is taken as given.
// Throws std::invalid_argument for anything it cannot stand for, so that no
// test passes on Windows without its fault.
std::vector<Fault> faultsof(const std::vector<std::string>& strace);

}  // namespace testrun
