// The sort of the entries that a scan appended to a catalogue, by name and
// then insertion stamp: a radix sort of the first 16 bytes of the names,
// packed into two numbers per entry, so that most comparisons are settled
// without touching the entries, which lie all over memory.
#pragma once

#include <cstdint>
#include <vector>

struct ModuleNode;

// An appended entry with the first bytes of its name, packed so that
// comparing the numbers compares those bytes as strcmp does.
struct Arrival {
  uint64_t high, low;
  ModuleNode* m;
};

Arrival arrival(ModuleNode* m);
// Sorts the arrivals, given in the order of their stamps, by name and
// stamp, as std::stable_sort by name would.
void sortarrivals(std::vector<Arrival>& items);
