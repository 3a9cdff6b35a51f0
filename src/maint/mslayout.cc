// The Microsoft library layout on request. The header must name the
// dictionary's place and size and the page numbers must be known before the
// first module goes out, so every module is read once ahead of the copy,
// with the same record loop that copies it: that gives its size and its
// names. The copy then only adds the filler, and checks that each module
// came out as long as it was planned.
#include "maint/mslayout.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "driver/breaks.h"
#include "maint/modcopy.h"
#include "omf/format.h"
#include "state.h"

namespace {

// ---- The dictionary ------------------------------------------------------

constexpr int BUCKETS = 37;
constexpr int FREESLOT = 37;       // byte holding the free offset / 2
constexpr int FIRSTENTRY = 38;     // where a block's entries begin
constexpr int BLOCKEND = 510;      // entries end at or before this offset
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
// the bucket carries over from one block to the next.
bool place(uint8_t* dict, int n, const MsEntry& e) {
  const Hash h = hashof(e.name, n);
  const size_t size = 1 + e.name.size() + 2;
  int block = h.block, bucket = h.bucket;
  for (int tried = 0; tried < n; ++tried) {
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
            // At 510 the halved offset is FFH itself: the block is full.
            b[FREESLOT] = static_cast<uint8_t>(((at + size + 1) & ~size_t{1}) / 2);
            return true;
          }
          b[FREESLOT] = BLOCKFULL;
        }
        break;
      }
      bucket = (bucket + h.bucketstep) % BUCKETS;
    }
    block = (block + h.blockstep) % n;
  }
  return false;
}

bool placeall(std::vector<uint8_t>& dict, int n, const std::vector<const MsEntry*>& order) {
  dict.assign(static_cast<size_t>(n) * MSBLOCKSIZE, 0);
  for (int k = 0; k < n; ++k) dict[static_cast<size_t>(k) * MSBLOCKSIZE + FREESLOT] = FIRSTENTRY / 2;
  for (const MsEntry* e : order)
    if (!place(dict.data(), n, *e)) return false;
  return true;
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

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string uppername(const std::string& name) {
  std::string u = name;
  for (char& c : u) c = upper(c);
  return u;
}

// The entries in the order they are placed: by upper-case name, equal ones
// in module order.
std::vector<const MsEntry*> placingorder(const std::vector<MsEntry>& entries,
                                         std::vector<std::string>& keys) {
  keys.clear();
  keys.reserve(entries.size());
  for (const MsEntry& e : entries) keys.push_back(uppername(e.name));
  std::vector<size_t> index(entries.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  std::stable_sort(index.begin(), index.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<const MsEntry*> order;
  order.reserve(index.size());
  for (size_t i : index) order.push_back(&entries[i]);
  return order;
}

}  // namespace

bool msdictionary(const std::vector<MsEntry>& entries, std::vector<uint8_t>& dictionary) {
  std::vector<std::string> keys;
  const std::vector<const MsEntry*> order = placingorder(entries, keys);
  size_t bytes = 0;
  for (const MsEntry& e : entries) bytes += entrysize(e);
  const size_t bound = lowerbound(entries.size(), bytes);
  if (bound > static_cast<size_t>(MSMAXBLOCKS)) return false;
  for (int n = static_cast<int>(bound); n <= MSMAXBLOCKS; ++n)
    if (prime(n) && placeall(dictionary, n, order)) return true;
  dictionary.clear();
  return false;
}

bool msplace(const std::vector<MsEntry>& entries, int blocks, std::vector<uint8_t>& dictionary) {
  std::vector<std::string> keys;
  return blocks >= 1 && placeall(dictionary, blocks, placingorder(entries, keys));
}

uint8_t msflags(const std::vector<MsEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const MsEntry& e : entries) keys.push_back(uppername(e.name));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end() ? 0x01 : 0x00;
}

namespace {

// ---- The plan of one library -----------------------------------------------

struct Plan {
  int32_t page = 0;                 // the page size chosen
  std::vector<uint32_t> starts;     // each module's offset, catalogue order
  std::vector<uint32_t> sizes;      // each module's bytes
  uint32_t end = 0;                 // offset of the end record
  uint32_t dictat = 0;              // offset of the dictionary
  uint8_t flags = 0;
  std::vector<uint8_t> dictionary;
  size_t next = 0;                  // the module the copy is at
  uint64_t written = 0;             // bytes of the library written so far
};
Plan plan;

// What the read-ahead collects: names by module, found duplicates left out.
struct Names {
  std::vector<MsEntry> entries;
  std::vector<uint32_t> owner;      // module of each entry
  std::unordered_set<std::string> seen;
  size_t bytes = 0;
  uint32_t module = 0;              // the module being read
  uint32_t size = 0;                // its bytes so far
  bool toomany = false;             // no dictionary can hold them any more
};
Names* names = nullptr;

void addname(std::string name) {
  if (name.empty() || name.size() > 255 || names->toomany) return;
  if (!names->seen.insert(name).second) return;  // the first module keeps it
  MsEntry e{std::move(name), 0};
  names->bytes += entrysize(e);
  names->entries.push_back(std::move(e));
  names->owner.push_back(names->module);
  if (lowerbound(names->entries.size(), names->bytes) > static_cast<size_t>(MSMAXBLOCKS))
    names->toomany = true;
}

// The module entry: the THEADR name without directory and extension, with
// "!" appended.
void modulename(const uint8_t* body, size_t length) {
  if (length < 1 || body[0] > length - 1) return;
  std::string name(reinterpret_cast<const char*>(body + 1), body[0]);
  size_t cut = name.find_last_of("\\/:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  cut = name.rfind('.');
  if (cut != std::string::npos) name.erase(cut);
  if (name.size() > 254) name.resize(254);
  addname(name + "!");
}

// Reads one index field; false past the end.
bool index(const uint8_t* p, size_t end, size_t& at, int& first) {
  if (at >= end) return false;
  first = p[at++];
  if ((first & omf::INDEX2) != 0 && at++ >= end) return false;
  return true;
}

// The public names of a PUBDEF body (without its checksum byte), read the
// way the scanner reads them.
void publicnames(const uint8_t* p, size_t end) {
  size_t at = 0;
  int group = 0, segment = 0;
  if (!index(p, end, at, group) || !index(p, end, at, segment)) return;
  if (group == 0 && segment == 0) at += 2;
  while (at < end) {
    const size_t n = p[at++];
    if (at + n > end) return;
    addname(std::string(reinterpret_cast<const char*>(p + at), n));
    at += n + 2;
    int type = 0;
    if (!index(p, end, at, type)) return;
  }
}

bool collect(const uint8_t* record, uint32_t size) {
  names->size += size;
  if (size < 4) return true;
  const uint8_t* body = record + 3;
  const size_t length = size - 4;  // without the checksum byte
  if (record[0] == omf::THEADR) modulename(body, length);
  if (record[0] == omf::PUBDEF) publicnames(body, length);
  return true;
}

enum class Read { Done, Failed, TooMany };

// Walks the catalogue as the rebuild's copy does, opening each source file
// in turn; Failed after its message.
Read readmodules() {
  char source[PATHSIZE + 1] = "";
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
    if (std::strcmp(m->srcfile, source) != 0) {
      std::strcpy(source, m->srcfile);
      dos::fclose(infp);
      infp = dos::fopen(source, "rb");
      if (infp == nullptr) {
        dos::err()->printf("moxlar: internal error -- can't open source file\n");
        return Read::Failed;
      }
    }
    if (infp->seek(m->offset, dos::SEEKSET) != 0 || infp->getc() != omf::THEADR) {
      dos::err()->printf("moxlar: error reading from append file\n");
      return Read::Failed;
    }
    names->size = 0;
    switch (copymodule(collect)) {
      case ModCopy::Done:
        break;
      case ModCopy::Unloaded:
        return Read::Failed;
      case ModCopy::Unwritten:
      case ModCopy::Unread:
        dos::err()->printf("moxlar: error reading from append file\n");
        return Read::Failed;
    }
    if (names->toomany) return Read::TooMany;
    plan.sizes.push_back(names->size);
    ++names->module;
  }
  return Read::Done;
}

// Lays the modules out on pages of the given size: false when a module's
// page number or the file's offsets would not fit.
bool layout(int32_t page) {
  const uint64_t p = static_cast<uint64_t>(page);
  uint64_t at = p;
  plan.starts.clear();
  for (uint32_t size : plan.sizes) {
    if (at / p > 0xFFFF) return false;
    plan.starts.push_back(static_cast<uint32_t>(at));
    at = (at + size + p - 1) / p * p;
  }
  const uint64_t dictat = (at + 4 + MSBLOCKSIZE - 1) / MSBLOCKSIZE * MSBLOCKSIZE;
  if (dictat + uint64_t{MSMAXBLOCKS} * MSBLOCKSIZE > 0xFFFFFFFFu) return false;
  plan.page = page;
  plan.end = static_cast<uint32_t>(at);
  plan.dictat = static_cast<uint32_t>(dictat);
  return true;
}

int cancelled() {
  nobreak = 1;
  dos::err()->printf("moxlar: update cancelled\n");
  return 0;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Zero bytes for the filler after a module, at most a page less one.
const uint8_t zeros[MSPAGEMAX] = {};

}  // namespace

int msplan() {
  plan = Plan{};
  Names collected;
  names = &collected;
  // Reading every module takes as long as copying it: a Ctrl-Break then
  // cancels the update as during the copy. Nothing is written yet.
  Read result = Read::Failed;
  jmparmed = 0;
  try {
    jmparmed = 1;
    result = readmodules();
    jmparmed = 0;
  } catch (const AbortJump&) {
    result = Read::Failed;
  }
  jmparmed = 0;
  names = nullptr;
  dos::fclose(infp);
  infp = nullptr;
  if (result == Read::Failed) return cancelled();
  if (result == Read::TooMany) {
    dos::err()->printf("moxlar: too many public names for a Microsoft-layout library\n");
    return cancelled();
  }

  bool fits = false;
  if (mspage != MSAUTO) {
    fits = layout(mspage);
  } else {
    for (int32_t page = MSPAGEMIN; page <= MSPAGEMAX && !fits; page *= 2) fits = layout(page);
  }
  if (!fits) {
    dos::err()->printf("moxlar: library too large for page size %d\n",
                       static_cast<int>(mspage != MSAUTO ? mspage : MSPAGEMAX));
    return cancelled();
  }

  for (size_t i = 0; i < collected.entries.size(); ++i)
    collected.entries[i].page =
        static_cast<uint16_t>(plan.starts[collected.owner[i]] / static_cast<uint32_t>(plan.page));
  if (!msdictionary(collected.entries, plan.dictionary)) {
    dos::err()->printf("moxlar: too many public names for a Microsoft-layout library\n");
    return cancelled();
  }
  plan.flags = msflags(collected.entries);
  return 1;
}

bool mshead() {
  std::vector<uint8_t> head(static_cast<size_t>(plan.page), 0);
  head[0] = omf::MSLIBHEAD;
  head[1] = static_cast<uint8_t>((plan.page - 3) & 0xFF);
  head[2] = static_cast<uint8_t>((plan.page - 3) >> 8);
  put32(&head[3], plan.dictat);
  const size_t blocks = plan.dictionary.size() / MSBLOCKSIZE;
  head[7] = static_cast<uint8_t>(blocks & 0xFF);
  head[8] = static_cast<uint8_t>(blocks >> 8);
  head[9] = plan.flags;
  plan.next = 0;
  plan.written = head.size();
  return newfp->write(head.data(), head.size(), 1) == 1;
}

bool msrecord(const uint8_t* record, uint32_t size) {
  plan.written += size;
  return newfp->write(record, size, 1) == 1;
}

int msmodend() {
  const size_t k = plan.next++;
  if (k >= plan.sizes.size()) return -1;
  const uint32_t done = plan.starts[k] + plan.sizes[k];
  if (plan.written != done) return -1;
  const uint32_t upto = k + 1 < plan.starts.size() ? plan.starts[k + 1] : plan.end;
  plan.written = upto;
  if (upto == done) return 1;
  return newfp->write(zeros, upto - done, 1) == 1 ? 1 : 0;
}

bool mstail() {
  if (plan.next != plan.sizes.size()) return false;
  std::vector<uint8_t> end(plan.dictat - plan.end, 0);
  end[0] = omf::MSLIBEND;
  end[1] = static_cast<uint8_t>((end.size() - 3) & 0xFF);
  end[2] = static_cast<uint8_t>((end.size() - 3) >> 8);
  return newfp->write(end.data(), end.size(), 1) == 1 &&
         newfp->write(plan.dictionary.data(), plan.dictionary.size(), 1) == 1;
}
