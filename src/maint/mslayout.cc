// The Microsoft library layout on request. The header must name the
// dictionary's place and size and the page numbers must be known before the
// first module goes out: each module's size and names come from its scan
// (omf/msscan.h), so nothing is read twice. The copy then adds the filler,
// and checks that each module came out as long as its scan said.
#include "maint/mslayout.h"

#include <string>
#include <vector>

#include "core/protect.h"
#include "core/state.h"
#include "omf/catalogue.h"
#include "omf/format.h"
#include "omf/msdict.h"
#include "omf/msscan.h"

namespace {

struct Plan {
  int32_t page = 0;              // the page size chosen
  std::vector<uint32_t> starts;  // each module's offset, catalogue order
  std::vector<uint32_t> sizes;   // each module's bytes
  uint32_t end = 0;              // offset of the end record
  uint32_t dictat = 0;           // offset of the dictionary
  uint8_t flags = 0;
  std::vector<uint8_t> dictionary;
  size_t next = 0;       // the module the copy is at
  uint64_t written = 0;  // bytes of the library written so far
};
Plan plan;

// What each module's scan found of it, in catalogue order; false when a
// scan left no complete account of its module.
bool scanned(std::vector<const MsModule*>& modules) {
  for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
    const MsModule* s = msmodule(m);
    if (s == nullptr || !s->complete || s->offset != m->offset) return false;
    modules.push_back(s);
    plan.sizes.push_back(s->size);
  }
  return true;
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
  shutbreaks();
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
  std::vector<const MsModule*> modules;
  if (!scanned(modules)) {
    dos::err()->printf("moxlar: error reading from append file\n");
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

  std::vector<uint16_t> pages;
  pages.reserve(plan.starts.size());
  for (uint32_t start : plan.starts)
    pages.push_back(static_cast<uint16_t>(start / static_cast<uint32_t>(plan.page)));
  std::string names;
  const std::vector<MsEntry> entries = msentries(modules, pages, names);
  if (!msdictionary(entries, plan.dictionary, plan.flags)) {
    dos::err()->printf("moxlar: too many public names for a Microsoft-layout library\n");
    return cancelled();
  }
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

namespace {

bool msrecord(void*, const uint8_t* record, uint32_t size) {
  plan.written += size;
  return newfp->write(record, size, 1) == 1;
}

}  // namespace

RecordSink mssink() { return {msrecord, nullptr}; }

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
