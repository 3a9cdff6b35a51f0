// A table of texts, each with a value, for the indexes of names that every
// module added or every file scanned asks: views of texts that stay put as
// long as the table lives, found by their hash in one array, without a
// node allocated for each.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/texthash.h"

template <typename V>
class TextTable {
 public:
  struct Entry {
    const char* text = nullptr;  // null: an empty slot
    size_t size = 0;
    size_t hash = 0;
    V value{};
  };

  // Room for n texts without growing.
  void reserve(size_t n) {
    if (n * 2 > slots_.size()) rehash(std::bit_ceil(std::max<size_t>(n * 2, 16)));
  }
  // The entry of text, or null when there is none.
  const Entry* find(std::string_view text) const {
    if (slots_.empty()) return nullptr;
    const Entry& at = slots_[place(text, dos::texthash(text))];
    return at.text != nullptr ? &at : nullptr;
  }
  Entry* find(std::string_view text) {
    return const_cast<Entry*>(static_cast<const TextTable*>(this)->find(text));
  }
  // The entry of text, made with value when there was none (fresh then);
  // the table then views text where it lies.
  std::pair<Entry*, bool> emplace(std::string_view text, V value) {
    if ((used_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(slots_.size() * 2, 16));
    const size_t hash = dos::texthash(text);
    Entry& at = slots_[place(text, hash)];
    if (at.text != nullptr) return {&at, false};
    at = Entry{text.data(), text.size(), hash, value};
    ++used_;
    return {&at, true};
  }

 private:
  // The slot of text, or the empty one where it would go.
  size_t place(std::string_view text, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Entry& at = slots_[i];
      if (at.text == nullptr) return i;
      if (at.hash == hash && at.size == text.size() &&
          std::memcmp(at.text, text.data(), text.size()) == 0)
        return i;
    }
  }

  void rehash(size_t size) {
    std::vector<Entry> old(size);
    old.swap(slots_);
    const size_t mask = size - 1;
    for (const Entry& e : old) {
      if (e.text == nullptr) continue;
      size_t i = e.hash & mask;
      while (slots_[i].text != nullptr) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;  // a power of two of them, at most half used
  size_t used_ = 0;
};
