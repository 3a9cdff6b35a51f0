// Parsers of the module records that the reports and the add step need:
// comment texts, segment and group names, public symbols and the code and
// data size, each added to the scan's current entry (the scanner makes sure
// there is one). Index values, frames and offsets are only stepped over.
//
// Each parser counts down the record's length and stops its body when only
// the checksum byte is left. The count is signed and wider than the length,
// so fields that a short record does not really hold (the parsers read their
// fixed fields and whole names unconditionally) drive it below zero instead
// of wrapping it, and such a record is then failed at its checksum test.
#include "omf/details.h"

#include <cstring>

#include "omf/catalogue.h"
#include "omf/format.h"
#include "omf/recbyte.h"
#include "omf/records.h"

namespace {

// The record being parsed: its running sum and the bytes still to read.
struct Body {
  explicit Body(const Scan& scan) : in(scan.in), list(scan.list) {}

  dos::Stream* const in;
  dos::Stream* const list;
  uint8_t sum = 0;
  int32_t left = 0;
  omf::Rest rest;

  // Reads the length after the type byte and takes what the stream holds
  // of the rest. False at end of file.
  bool start(int type) {
    uint8_t first = static_cast<uint8_t>(type);
    uint16_t length = 0;
    if (!readlen(in, length, first)) return false;
    sum = first;  // a copy: a sum whose address escaped would live in memory
    // A length of 0 still has its checksum byte, as for skipped records.
    left = length == 0 ? 1 : length;
    rest = omf::Rest::take(in, static_cast<size_t>(left));
    return true;
  }
  // The whole record is in memory, body and checksum: its body runs from
  // rest.at to the checksum byte at last().
  bool whole() const { return left > 1 && rest.held() == static_cast<size_t>(left); }
  const unsigned char* last() const { return rest.at + left - 1; }
  // The checksum test of a record read whole in memory whose fields filled
  // its body exactly; the same message as finish.
  int summed(const char* record) {
    sum = static_cast<uint8_t>(sum + omf::bytesum(rest.at, static_cast<size_t>(left)));
    if (sum == 0) return 1;
    list->puts("moxlar: bad checksum ");
    list->puts(record);
    return 0;
  }
  bool more() const { return left > 1; }
  // The next byte, or omf::ENDOFFILE.
  int next() {
    --left;
    return rest.next(sum);
  }
  // Steps over an index field: two bytes when the first has bit 80H.
  // Returns its first byte, or omf::ENDOFFILE.
  int index() {
    int first = next();
    if (first == omf::ENDOFFILE) return first;
    if ((first & omf::INDEX2) != 0 && next() == omf::ENDOFFILE) return omf::ENDOFFILE;
    return first;
  }
  // Steps over count bytes. False at end of file.
  bool skip(int count) {
    for (; count > 0; --count)
      if (next() == omf::ENDOFFILE) return false;
    return true;
  }
  // Reads a name of n characters into name; only the first NAMESIZE are
  // kept (every one is summed), so the stored name is always terminated.
  bool name(int n, char* name) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      int c = next();
      if (c == omf::ENDOFFILE) return false;
      if (kept < NAMESIZE) name[kept++] = static_cast<char>(c);
    }
    name[kept] = '\0';
    return true;
  }
  // Reads and tests the checksum byte: 1 when the record sums to 0, else 0
  // (with the two-piece message naming the record when the byte was read).
  // A record whose fields ran past its length fails the same way even if
  // the bytes read happen to sum to 0: the byte taken as its checksum is
  // not the record's, and copying it by its length would disagree with
  // this reading about where the next record begins.
  int finish(const char* record) {
    if (next() == omf::ENDOFFILE) return 0;
    if (sum == 0 && left == 0) return 1;
    list->puts("moxlar: bad checksum ");
    list->puts(record);
    return 0;
  }
};

}  // namespace

int rdcoment(Scan& scan) {
  Body b(scan);
  if (!b.start(omf::COMENT)) return 0;
  int attrib = b.next();
  if (attrib == omf::ENDOFFILE || b.next() == omf::ENDOFFILE) return 0;
  if ((attrib & omf::NOLIST) != 0) {
    while (b.more())
      if (b.next() == omf::ENDOFFILE) return 0;
  } else {
    CommentNode* c = newcomment();
    int stored = 0;
    while (b.more()) {
      int ch = b.next();
      if (ch == omf::ENDOFFILE) {
        dropnode(c);
        return 0;
      }
      // Control and non-ASCII bytes are dropped, not replaced.
      if (ch >= 0x20 && ch <= 0x7E && stored < COMMENTSIZE)
        c->text[stored++] = static_cast<char>(ch);
    }
    c->text[stored] = '\0';
    comappend(scan.current, c);
  }
  return b.finish("in module record type 88H (COMENT)\n");
}

int rdlnames(Scan& scan) {
  Body b(scan);
  if (!b.start(omf::LNAMES)) return 0;
  while (b.more()) {
    int n = b.next();
    if (n == omf::ENDOFFILE) return 0;
    NameNode* e = newlnkname();
    if (!b.name(n, e->name)) {
      dropnode(e);
      return 0;
    }
    lnkappend(scan.current, e);
  }
  return b.finish("in module record type 96H (LNAMES)\n");
}

namespace {

constexpr const char* PUBDEFCHECK = "in module record type 90H (PUBDEF)\n";
constexpr const char* SEGDEFCHECK = "in module record type 98H (SEGDEF)\n";

// Steps p over an index field that must end before last; its first byte
// goes to first. False when it does not fit.
bool memindex(const unsigned char*& p, const unsigned char* last, int& first) {
  if (p == last) return false;
  first = *p++;
  if ((first & omf::INDEX2) == 0) return true;
  if (p == last) return false;
  ++p;
  return true;
}

// A PUBDEF that lies whole in memory, read there when its fields fill its
// body exactly: the same symbols, in the same order, and the same checksum
// test as the reading byte by byte. -1 when the fields do not fit (nothing
// is taken then), for that reading to decide.
int pubinmemory(Scan& scan, Body& b) {
  const unsigned char* const last = b.last();
  const unsigned char* p = b.rest.at;
  int group = 0, segment = 0;
  if (!memindex(p, last, group) || !memindex(p, last, segment)) return -1;
  // Both base indexes 0: the publics are relative to a frame number.
  if (group == 0 && segment == 0) {
    if (last - p < 2) return -1;
    p += 2;
  }
  const unsigned char* const first = p;
  for (int ignored = 0; p != last;) {
    const int n = *p++;
    if (last - p < n + 2) return -1;
    p += n + 2;
    if (!memindex(p, last, ignored)) return -1;
  }
  for (p = first; p != last;) {
    const int n = *p++;
    if (n > 0) {
      NameNode* e = newsymbol();
      const int kept = n < NAMESIZE ? n : NAMESIZE;
      std::memcpy(e->name, p, static_cast<size_t>(kept));
      e->name[kept] = '\0';
      syminsert(scan.current, e);
    }
    p += n + 2;
    if ((*p++ & omf::INDEX2) != 0) ++p;
  }
  return b.summed(PUBDEFCHECK);
}

}  // namespace

int rdpubdef(Scan& scan) {
  Body b(scan);
  if (!b.start(omf::PUBDEF)) return 0;
  if (b.whole()) {
    const int read = pubinmemory(scan, b);
    if (read >= 0) return read;
  }
  int group = b.index();
  if (group == omf::ENDOFFILE) return 0;
  int segment = b.index();
  if (segment == omf::ENDOFFILE) return 0;
  // Both base indexes 0: the publics are relative to a frame number.
  if (group == 0 && segment == 0 && !b.skip(2)) return 0;
  while (b.more()) {
    int n = b.next();
    if (n == omf::ENDOFFILE) return 0;
    if (n > 0) {
      NameNode* e = newsymbol();
      if (!b.name(n, e->name)) {
        dropnode(e);
        return 0;
      }
      syminsert(scan.current, e);
    }
    if (!b.skip(2) || b.index() == omf::ENDOFFILE) return 0;
  }
  return b.finish(PUBDEFCHECK);
}

int rdsegdef(Scan& scan) {
  Body b(scan);
  if (!b.start(omf::SEGDEF)) return 0;
  if (b.whole()) {
    // In memory when its fields end before the checksum byte.
    const unsigned char* p = b.rest.at;
    const int acbp = *p++;
    const long fields = (acbp & omf::ACBP_B) != 0 ? 0 : (acbp & omf::ACBP_A) == 0 ? 5 : 2;
    if (b.last() - p >= fields) {
      uint16_t length = 0;
      if (fields > 0) length = static_cast<uint16_t>(p[fields - 2] | (p[fields - 1] << 8));
      if (!b.summed(SEGDEFCHECK)) return 0;
      scan.current->size += length;
      return 1;
    }
  }
  int acbp = b.next();
  if (acbp == omf::ENDOFFILE) return 0;
  // A big segment is exactly 64K, which this 16-bit length cannot hold;
  // it counts 0 and nothing after ACBP is interpreted.
  uint16_t length = 0;
  if ((acbp & omf::ACBP_B) == 0) {
    if ((acbp & omf::ACBP_A) == 0 && !b.skip(3)) return 0;
    int low = b.next();
    if (low == omf::ENDOFFILE) return 0;
    int high = b.next();
    if (high == omf::ENDOFFILE) return 0;
    length = static_cast<uint16_t>(low | (high << 8));
  }
  while (b.more())
    if (b.next() == omf::ENDOFFILE) return 0;
  // The size only grows once the record has proved sound.
  if (!b.finish(SEGDEFCHECK)) return 0;
  scan.current->size += length;
  return 1;
}
