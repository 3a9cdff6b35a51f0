// The end of a run: every stream flushed and closed, and the status it
// ends with.
#include <cstdlib>

#include "platform/streamimpl.h"

namespace dos {

bool errwritten = false;

void exit(int status) {
  // Closing removes each stream from the registry.
  closeparked();
  while (!registry().empty()) StreamAccess::close(registry().back());
#ifdef MOXLAR_FUZZING
  throw Exited{endstatus(status)};
#else
  const int ends = endstatus(status);
  host::endwatch();
  std::exit(ends);
#endif
}

int endstatus(int status) {
  if (status != 0 || !errwritten) return status;
  const char* strict = host::getvar("MOXLAR_STRICT");
  return strict != nullptr && *strict != '\0' ? 1 : 0;
}

}  // namespace dos
