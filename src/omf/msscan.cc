// The Microsoft-layout facts of each module, gathered during its scan. The
// scanner has just read the record, so reading its bytes again costs no
// more than a step back within the stream's buffer.
#include "omf/msscan.h"

#include <unordered_map>
#include <vector>

#include "omf/catalogue.h"
#include "omf/format.h"

namespace {

// Keyed by entry: entries are moved between catalogues, never copied. Kept
// until the program ends, as the catalogue is.
auto& modules = *new std::unordered_map<const ModuleNode*, MsModule>;
std::string& names = *new std::string;

// Reads the whole record that begins at start into record, without its
// checksum byte. False when it cannot be read.
bool readrecord(dos::Stream* in, std::vector<uint8_t>& record, long start) {
  uint8_t head[3];
  if (in->seek(start, dos::SEEKSET) != 0 || in->read(head, 1, 3) != 3) return false;
  const uint16_t length = static_cast<uint16_t>(head[1] | head[2] << 8);
  const uint32_t body = omf::recordsize(head[0], length) - 3;
  record.resize(body);
  if (in->read(record.data(), 1, body) != body) return false;
  if (!record.empty()) record.pop_back();
  return true;
}

// Reads one index field; false past the end.
bool index(const std::vector<uint8_t>& record, size_t& at, int& first) {
  if (at >= record.size()) return false;
  first = record[at++];
  if ((first & omf::INDEX2) != 0 && at++ >= record.size()) return false;
  return true;
}

// Appends a name with its length byte to those gathered of the open module.
void addname(std::string& gathered, const uint8_t* name, size_t n) {
  gathered.push_back(static_cast<char>(n));
  gathered.append(reinterpret_cast<const char*>(name), n);
}

// The public names of the PUBDEF body in record, read as the scanner reads
// them.
void publicnames(std::string& gathered, const std::vector<uint8_t>& record) {
  size_t at = 0;
  int group = 0, segment = 0, type = 0;
  if (!index(record, at, group) || !index(record, at, segment)) return;
  if (group == 0 && segment == 0) at += 2;
  while (at < record.size()) {
    const size_t n = record[at++];
    if (at + n > record.size()) return;
    if (n > 0) addname(gathered, &record[at], n);
    at += n + 2;
    if (!index(record, at, type)) return;
  }
}

// The internal name of an import definition: a COMENT of class A0H whose
// body goes on with subtype 01H, an ordinal flag and the name.
void importname(std::string& gathered, const std::vector<uint8_t>& record) {
  constexpr size_t NAMEAT = 5;  // attribute, class, subtype, flag, length
  if (record.size() < NAMEAT || record[1] != 0xA0 || record[2] != 0x01) return;
  const size_t n = record[NAMEAT - 1];
  if (n > 0 && NAMEAT + n <= record.size()) addname(gathered, &record[NAMEAT], n);
}

}  // namespace

void msscanned(Scan& scan, int type, long at) {
  dos::Stream* const in = scan.in;
  ModuleNode* const current = scan.current;
  const long end = in->tell();
  long start = at;
  int real = type;
  bool sound = true;
  bool moved = false;  // in is no longer where the scanner left it
  MsModule*& open = scan.ms.module;
  const ModuleNode*& openentry = scan.ms.entry;
  std::vector<uint8_t>& record = scan.record;
  if (type == omf::FILLER) {
    moved = true;
    // The zeros the scanner stepped over, then the record it went on to.
    if (in->seek(at, dos::SEEKSET) != 0) {
      sound = false;
    } else {
      while ((real = in->getc()) == 0) ++start;
      sound = real > 0;
    }
  }

  // In the extended record set a THEADR inside the open module begins
  // none.
  const bool inner = scan.extended && open != nullptr && current == openentry;
  if (sound && real == omf::THEADR && current != nullptr && !inner) {
    moved = true;
    if (modules.empty()) modules.reserve(4096);
    MsModule& m = modules[current];
    m = MsModule{};
    m.offset = current->offset;
    sound = readrecord(in, record, start) && !record.empty() && record[0] < record.size();
    scan.ms.names.clear();
    if (sound) addname(scan.ms.names, &record[1], record[0]);
    open = sound ? &m : nullptr;
    openentry = current;
  } else if (open != nullptr && current == openentry) {
    if (!sound) {
      open = nullptr;
    } else {
      open->filler += static_cast<uint32_t>(start - at);
      if ((real == omf::PUBDEF || real == omf::COMENT) && !scan.extended) {
        moved = true;
        if (!readrecord(in, record, start))
          open = nullptr;
        else if (real == omf::PUBDEF)
          publicnames(scan.ms.names, record);
        else
          importname(scan.ms.names, record);
      } else if (endsmodule(real)) {
        // The extended reader gathers them in the same form.
        if (scan.extended) scan.ms.names += extdictnames(scan);
        open->size = static_cast<uint32_t>(end - open->offset) - open->filler;
        // Only now do its names join the others, so that each module's
        // stand together however many scans are read side by side.
        open->first = names.size();
        open->length = scan.ms.names.size();
        names += scan.ms.names;
        open->complete = true;
        open = nullptr;
      }
    }
  }
  if (moved) in->seek(end, dos::SEEKSET);
}

const MsModule* msmodule(const ModuleNode* m) {
  auto found = modules.find(m);
  return found == modules.end() ? nullptr : &found->second;
}

std::string_view msnames() { return names; }
