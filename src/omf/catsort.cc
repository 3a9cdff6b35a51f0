// The radix sort of appended entries; see catsort.h.
#include "omf/catsort.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/breaks.h"
#include "omf/catalogue.h"

namespace {

// The next 8 bytes of a name from at on, big-endian, zeros past its end.
uint64_t packed(const char* name, size_t& at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    v = v << 8 | c;
    if (c != 0) ++at;
  }
  return v;
}

bool before(const Arrival& a, const Arrival& b) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  // The first 16 bytes are alike; a name that ends within them is equal
  // to the other.
  if ((a.low & 0xFF) != 0) {
    const int cmp = std::strcmp(a.m->name + 16, b.m->name + 16);
    if (cmp != 0) return cmp < 0;
  }
  return a.m->seq < b.m->seq;
}

}  // namespace

Arrival arrival(ModuleNode* m) {
  size_t at = 0;
  const uint64_t high = packed(m->name, at);
  const uint64_t low = packed(m->name, at);
  return {high, low, m};
}

// Sorts the arrivals as std::stable_sort with before would, given them in
// the order of their stamps: the packed first 16 bytes of the names by a
// radix sort, one pass per byte in which they differ (the sort keeps
// arrival order among equal keys, as the stamps do); then names that share
// all 16 bytes and go on beyond them, by what follows.
void sortarrivals(std::vector<Arrival>& items) {
  const size_t n = items.size();
  if (n < 2) return;
  // Kept from one scan to the next, like the arrivals.
  static auto* spare = new std::vector<Arrival>;
  static auto* counts = new std::vector<size_t>(16 * 256);
  try {
    spare->resize(n);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error");
  }
  const auto byte = [](const Arrival& a, int k) {
    return static_cast<unsigned>((k < 8 ? a.low >> (8 * k) : a.high >> (8 * (k - 8))) & 0xFF);
  };
  std::fill(counts->begin(), counts->end(), 0);
  size_t* count = counts->data();
  for (const Arrival& a : items)
    for (int k = 0; k < 16; ++k) ++count[k * 256 + byte(a, k)];
  Arrival* from = items.data();
  Arrival* to = spare->data();
  for (int k = 0; k < 16; ++k) {
    size_t* c = count + k * 256;
    if (c[byte(from[0], k)] == n) continue;  // alike in this byte
    size_t at = 0;
    for (int b = 0; b < 256; ++b) {
      const size_t here = c[b];
      c[b] = at;
      at += here;
    }
    for (size_t i = 0; i < n; ++i) to[c[byte(from[i], k)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && items[j].high == items[i].high && items[j].low == items[i].low) ++j;
    if (j - i > 1 && (items[i].low & 0xFF) != 0)
      std::stable_sort(items.begin() + long(i), items.begin() + long(j), before);
    i = j;
  }
}
