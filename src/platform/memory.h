// Memory for the many small records of a run (the catalogue's nodes).
#pragma once

#include <cstddef>

namespace dos {

// Bytes, a multiple of 2 MiB, zeroed, in one region aligned to 2 MiB that
// the host may back with large pages, so that filling it costs few page
// faults. Null when the host has no memory to give. freebulkmemory gives a
// region back.
void* bulkmemory(size_t bytes);
void freebulkmemory(void* region, size_t bytes);

}  // namespace dos
