// The end of a list file: a listing that did not reach its file whole (a
// full disk) is said to be incomplete, rather than left short in silence.
#pragma once

#include "platform/platform.h"

// Closes the list file list (null is ignored); when any of its text could
// not be written, says so on the standard error stream.
void closelist(dos::Stream* list);
