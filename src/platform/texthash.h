// The hash of the maps of names and paths that every name looked up, opened
// or parked asks, several times over: eight bytes at a time, a fraction of
// the standard library's cost for texts of a few tens of characters, and
// as even over a table's buckets. The texts are the run's own names and
// the entries of its directories, not a stranger's input chosen to collide.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dos {

// The hash of s as a transform of each of its eight-byte words (a fold of
// letter case, or none) makes it: the words read little-endian, the last
// one padded with zero bytes, which the transform must keep zero.
template <class Fold>
inline size_t hashwords(std::string_view s, Fold fold) {
  constexpr uint64_t MIX = 0xff51afd7ed558ccdULL;
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ fold(w)) * MIX;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t w = 0;
    if (std::endian::native == std::endian::little && s.size() >= 8) {
      // The word that ends with the text, its bytes already hashed
      // shifted out: one read instead of one for each byte left.
      std::memcpy(&w, p + n - 8, 8);
      w >>= 8 * (8 - n);
    } else {
      for (size_t i = 0; i < n; ++i) w |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    h = (h ^ fold(w)) * MIX;
    h ^= h >> 32;
  }
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 29;
  return static_cast<size_t>(h);
}

inline size_t texthash(std::string_view s) {
  return hashwords(s, [](uint64_t w) { return w; });
}

// For maps keyed by text that are searched by views of it, uncopied.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return texthash(s); }
};

template <class V>
using ByText = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace dos
