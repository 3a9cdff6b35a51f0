// The dictionary of a Microsoft-layout library: its blocks of 37 buckets,
// the hash by which the linkers of that layout look a name up, and the
// placing of every entry on the path that lookup takes, in the fewest
// blocks (a prime count) that hold them all.
#include "omf/msdict.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/names.h"
#include "omf/msscan.h"

namespace {

constexpr int BUCKETS = 37;
constexpr int FREESLOT = 37;    // byte holding the free offset / 2
constexpr int FIRSTENTRY = 38;  // where a block's entries begin
constexpr int BLOCKEND = 510;   // entries end at or before this offset
constexpr uint8_t BLOCKFULL = 0xFF;

uint16_t rol2(uint16_t v) { return static_cast<uint16_t>(v << 2 | v >> 14); }
uint16_t ror2(uint16_t v) { return static_cast<uint16_t>(v >> 2 | v << 14); }

// Where a name's search begins in a dictionary of n blocks, and how it
// steps. Letters hash alike in either case.
struct Hash {
  int block, blockstep, bucket, bucketstep;
};

Hash hashof(std::string_view name, int n) {
  const auto* c = reinterpret_cast<const uint8_t*>(name.data());
  const int length = static_cast<int>(name.size());
  uint16_t block = static_cast<uint16_t>(length | 0x20);
  uint16_t bucketstep = block;
  uint16_t bucket = 0, blockstep = 0;
  for (int back = length - 1, front = 0;; --back, ++front) {
    uint16_t ch = c[back] | 0x20;
    bucket = ror2(bucket) ^ ch;
    blockstep = rol2(blockstep) ^ ch;
    if (back == 0) break;
    ch = c[front] | 0x20;
    block = rol2(block) ^ ch;
    bucketstep = ror2(bucketstep) ^ ch;
  }
  Hash h{block % n, blockstep % n, bucket % BUCKETS, bucketstep % BUCKETS};
  if (h.blockstep == 0) h.blockstep = 1;
  if (h.bucketstep == 0) h.bucketstep = 1;
  return h;
}

// Bytes of an entry in its block: length byte, name, page, kept even.
size_t entrysize(const MsEntry& e) { return (1 + e.name.size() + 2 + 1) & ~size_t{1}; }

// Puts the entry into the first empty bucket on its search path whose block
// is not full and has room for it. A block found without room is marked
// full, since a lookup may already have passed its empty buckets; a block
// whose buckets are all used is passed over. The path is the lookup's own:
// the bucket carries over from one block to the next. used counts each
// block's buckets in use.
bool place(uint8_t* dict, uint8_t* used, int n, const MsEntry& e) {
  const Hash h = hashof(e.name, n);
  const size_t size = 1 + e.name.size() + 2;
  int block = h.block, bucket = h.bucket;
  // Steps are below their moduli, so one subtraction keeps each in range.
  for (int tried = 0; tried < n; ++tried, block += h.blockstep, block -= block >= n ? n : 0) {
    // Its 37 steps would bring the bucket round to where it was.
    if (used[block] == BUCKETS) continue;
    uint8_t* b = dict + static_cast<size_t>(block) * MSBLOCKSIZE;
    for (int probe = 0; probe < BUCKETS; ++probe) {
      if (b[bucket] == 0) {
        if (b[FREESLOT] != BLOCKFULL) {
          const size_t at = size_t{b[FREESLOT]} * 2;
          if (at + size <= BLOCKEND) {
            b[at] = static_cast<uint8_t>(e.name.size());
            std::memcpy(b + at + 1, e.name.data(), e.name.size());
            b[at + 1 + e.name.size()] = static_cast<uint8_t>(e.page & 0xFF);
            b[at + 2 + e.name.size()] = static_cast<uint8_t>(e.page >> 8);
            b[bucket] = static_cast<uint8_t>(at / 2);
            ++used[block];
            // At 510 the halved offset is FFH itself: the block is full.
            b[FREESLOT] = static_cast<uint8_t>(((at + size + 1) & ~size_t{1}) / 2);
            return true;
          }
          b[FREESLOT] = BLOCKFULL;
        }
        break;
      }
      bucket += h.bucketstep;
      if (bucket >= BUCKETS) bucket -= BUCKETS;
    }
  }
  return false;
}

bool prime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The fewest blocks that could hold the entries: 37 buckets and 472 bytes
// of entries a block.
size_t lowerbound(size_t count, size_t bytes) {
  const size_t room = BLOCKEND - FIRSTENTRY;
  return std::max((count + BUCKETS - 1) / BUCKETS, (bytes + room - 1) / room);
}

// Compares two names in upper case, byte by byte.
int compareupper(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(upper(a[i])), y = static_cast<uint8_t>(upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The entries in the order they are placed: by upper-case name (byte
// order), equal ones in module order, each exact name once (the first
// module keeps it); whether two of them are equal but for the case of their
// letters; and their bytes in the blocks.
struct Order {
  std::vector<uint32_t> index;
  bool caseless = false;
  size_t bytes = 0;
};

Order placingorder(const std::vector<MsEntry>& entries) {
  struct Key {
    uint64_t prefix[2];  // the first 16 bytes of the upper-case name, big-endian
    uint32_t index;
  };
  std::vector<Key> keys(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = entries[i].name;
    Key& key = keys[i];
    key = {{0, 0}, i};
    for (size_t k = 0; k < name.size() && k < 16; ++k)
      key.prefix[k / 8] |= uint64_t{static_cast<uint8_t>(upper(name[k]))} << (56 - 8 * (k % 8));
  }
  // Most pairs differ in their first 16 bytes. A name shorter than that is
  // padded with zeros, which orders it before the longer ones as comparing
  // the whole names would.
  auto compare = [&](const Key& a, const Key& b) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
    return compareupper(entries[a.index].name, entries[b.index].name);
  };
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    const int c = compare(a, b);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  Order o;
  o.index.reserve(keys.size());
  // Names equal in upper case stand together, in module order: an exact
  // duplicate can only be among them.
  size_t group = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && compare(keys[k], keys[k - 1]) != 0) group = o.index.size();
    const std::string_view name = entries[keys[k].index].name;
    if (name.empty() || name.size() > 255) continue;  // no entry can hold it
    bool again = false;
    for (size_t g = group; g < o.index.size() && !again; ++g)
      again = entries[o.index[g]].name == name;
    if (again) continue;
    if (o.index.size() > group) o.caseless = true;
    o.index.push_back(keys[k].index);
    o.bytes += entrysize(entries[keys[k].index]);
  }
  return o;
}

bool placeall(std::vector<uint8_t>& dict, int n, const std::vector<MsEntry>& entries,
              const Order& order) {
  dict.assign(static_cast<size_t>(n) * MSBLOCKSIZE, 0);
  std::vector<uint8_t> used(static_cast<size_t>(n), 0);
  for (int k = 0; k < n; ++k)
    dict[static_cast<size_t>(k) * MSBLOCKSIZE + FREESLOT] = FIRSTENTRY / 2;
  for (uint32_t i : order.index)
    if (!place(dict.data(), used.data(), n, entries[i])) return false;
  return true;
}

}  // namespace

bool msdictionary(const std::vector<MsEntry>& entries, std::vector<uint8_t>& dictionary,
                  uint8_t& flags) {
  const Order order = placingorder(entries);
  flags = order.caseless ? 0x01 : 0x00;
  const size_t bound = lowerbound(order.index.size(), order.bytes);
  if (bound > static_cast<size_t>(MSMAXBLOCKS)) return false;
  for (int n = static_cast<int>(bound); n <= MSMAXBLOCKS; ++n)
    if (prime(n) && placeall(dictionary, n, entries, order)) return true;
  dictionary.clear();
  return false;
}

bool msplace(const std::vector<MsEntry>& entries, int blocks, std::vector<uint8_t>& dictionary) {
  return blocks >= 1 && placeall(dictionary, blocks, entries, placingorder(entries));
}

namespace {

// The module entry's name: the THEADR name without its directory part and
// its extension, at most 254 characters, to which "!" is appended.
std::string_view entrybase(std::string_view name) {
  size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  cut = name.rfind('.');
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  return name.substr(0, 254);
}

}  // namespace

std::vector<MsEntry> msentries(const std::vector<const MsModule*>& modules,
                               const std::vector<uint16_t>& pages, std::string& names) {
  // Every module's entry and public names, in module order, copied side by
  // side so that the dictionary's work stays in few pages: the module
  // entries' names are made here and the public names follow them. Room
  // for all is made first, so that nothing moves.
  const std::string_view all = msnames();
  size_t count = 0, bytes = 0;
  for (const MsModule* m : modules) {
    count += 1;
    bytes += m->length + 1;
  }
  names.clear();
  names.reserve(bytes);
  std::vector<MsEntry> entries;
  entries.reserve(count + bytes / 2);
  auto copy = [&](std::string_view name, std::string_view tail, uint16_t page) {
    const size_t at = names.size();
    names.append(name).append(tail);
    entries.push_back({std::string_view(names).substr(at, name.size() + tail.size()), page});
  };
  for (size_t k = 0; k < modules.size(); ++k) {
    bool first = true;
    modules[k]->eachname(all, [&](std::string_view name) {
      copy(first ? entrybase(name) : name, first ? "!" : "", pages[k]);
      first = false;
    });
  }
  return entries;
}
