// The last host error of a failed service, kept for the messages that
// print it ("moxlar: " and the host's text). Both hosts' parts set it
// through host::seterror.
#include <cstring>

#include "platform/files.h"
#include "platform/host.h"

namespace dos {

namespace {

int g_lasterror = 0;

}  // namespace

namespace host {
void seterror(int err) { g_lasterror = err; }
}  // namespace host

const char* lasterror() { return std::strerror(g_lasterror); }

}  // namespace dos
