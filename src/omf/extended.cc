// The extended record set. While it is asked for, every record of a file
// comes through extrecord: it is read whole into a buffer (the stream's
// bytes summed as they come, by the rule of the other readers), its
// checksum tested, a checksum byte of 00H standing for none, and then its
// body parsed from the buffer, so that no field of a damaged record is ever
// looked for past the record's end.
//
// What the records give goes where the 8086 parsers put theirs: public,
// COMDAT, alias and import names into the entry's symbol list (COMDAT names
// marked as shared, which the add step's duplicate check passes over),
// segment and group names of LNAMES and LLNAMES into its name list when
// they are reported, SEGDEF and SEGDEF32 lengths into its size. What the
// reader keeps of each module (its names list for the name indexes, whether
// it is an Easy OMF-386 module) is in the scan's ExtModule, so that scans
// read side by side stay apart.
#include "omf/extended.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "omf/catalogue.h"
#include "omf/recbyte.h"
#include "omf/records.h"
#include "omf/scanner.h"

namespace {

// The record names that the list file's messages give; null for the 8086
// records that are only stepped over, whose messages give the type alone.
struct Named {
  int type;
  const char* name;
};
constexpr Named NAMED[] = {
    {omf::THEADR, "THEADR"},       {omf::COMENT, "COMENT"},       {omf::PUBDEF, "PUBDEF"},
    {omf::LNAMES, "LNAMES"},       {omf::SEGDEF, "SEGDEF"},       {omf::MODEND32, "MODEND32"},
    {omf::PUBDEF32, "PUBDEF32"},   {omf::LINNUM32, "LINNUM32"},   {omf::SEGDEF32, "SEGDEF32"},
    {omf::FIXUPP32, "FIXUPP32"},   {omf::LEDATA32, "LEDATA32"},   {omf::LIDATA32, "LIDATA32"},
    {omf::COMDEF, "COMDEF"},       {omf::BAKPAT, "BAKPAT"},       {omf::BAKPAT32, "BAKPAT32"},
    {omf::LEXTDEF, "LEXTDEF"},     {omf::LEXTDEF32, "LEXTDEF32"}, {omf::LPUBDEF, "LPUBDEF"},
    {omf::LPUBDEF32, "LPUBDEF32"}, {omf::LCOMDEF, "LCOMDEF"},     {omf::CEXTDEF, "CEXTDEF"},
    {omf::COMDAT, "COMDAT"},       {omf::COMDAT32, "COMDAT32"},   {omf::LINSYM, "LINSYM"},
    {omf::LINSYM32, "LINSYM32"},   {omf::ALIAS, "ALIAS"},         {omf::NBKPAT, "NBKPAT"},
    {omf::NBKPAT32, "NBKPAT32"},   {omf::LLNAMES, "LLNAMES"},     {omf::VERNUM, "VERNUM"},
    {omf::VENDEXT, "VENDEXT"},
};

const char* recordname(int type) {
  for (const Named& n : NAMED)
    if (n.type == type) return n.name;
  return nullptr;
}

// The 8086 set, as the scanner knows it (the markers and filler apart).
bool basic(int type) { return type >= 0x6E && type <= 0xAA && type % 2 == 0; }
bool known(int type) { return basic(type) || recordname(type) != nullptr; }

// Records whose names or lengths go to the current entry: before a file's
// first THEADR there is none, and they must never land in a module of
// another file, so there they fail as an unknown type byte does.
bool givesdetail(int type) {
  switch (type) {
    case omf::PUBDEF:
    case omf::PUBDEF32:
    case omf::SEGDEF:
    case omf::SEGDEF32:
    case omf::COMDAT:
    case omf::COMDAT32:
    case omf::ALIAS:
      return true;
    default:
      return false;
  }
}

// Reads count bytes of the record into body, summing them: false when the
// file ends among them. After a read error a byte is FFH, as for the other
// readers, and the checksum test decides.
bool readbody(dos::Stream* in, std::vector<uint8_t>& body, uint32_t count, uint8_t& sum) {
  body.resize(count);
  uint32_t at = 0;
  while (at < count) {
    const unsigned char* data = nullptr;
    const size_t n = in->getspan(data, count - at);
    if (n == 0) {
      const int c = omf::recbyte(in, sum);
      if (c == omf::ENDOFFILE) return false;
      body[at++] = static_cast<uint8_t>(c);
      continue;
    }
    std::memcpy(body.data() + at, data, n);
    sum = static_cast<uint8_t>(sum + omf::bytesum(data, n));
    at += static_cast<uint32_t>(n);
  }
  return true;
}

void badchecksum(const Scan& scan, int type) {
  if (const char* name = recordname(type))
    scan.list->printf("moxlar: bad checksum in module record type %02XH (%s)\n", type, name);
  else
    scan.list->printf("moxlar: bad checksum in module record type: %02XH\n", type);
}

// The fields of a body, read from the front; every read that would pass
// the end fails and leaves the reader failed.
class Fields {
 public:
  // names: how many the module's names list holds.
  Fields(const std::vector<uint8_t>& body, size_t names)
      : data_(body.data()), size_(body.size()), names_(names) {}

  bool ok() const { return ok_; }
  bool done() const { return at_ == size_; }
  size_t left() const { return size_ - at_; }

  unsigned byte() {
    if (!need(1)) return 0;
    return data_[at_++];
  }
  // A little-endian value of width bytes (1 to 4).
  uint32_t value(int width) {
    if (!need(static_cast<size_t>(width))) return 0;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t{data_[at_ + i]} << (8 * i);
    at_ += static_cast<size_t>(width);
    return v;
  }
  void skip(size_t n) {
    if (need(n)) at_ += n;
  }
  // An index field: one byte below 80H, else two.
  unsigned index() {
    const unsigned first = byte();
    if ((first & omf::INDEX2) == 0) return first;
    return (first & 0x7F) << 8 | byte();
  }
  // An index into the module's names list: 1 up to its count.
  unsigned nameindex() {
    const unsigned i = index();
    if (ok_ && (i == 0 || i > names_)) ok_ = false;
    return i;
  }
  // A length byte and that many characters.
  std::string_view name() {
    const size_t n = byte();
    if (!need(n)) return {};
    std::string_view s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  // A communal length: 00H-80H itself, or 81H, 84H or 88H followed by a
  // 2-, 3- or 4-byte value.
  void communal() {
    const unsigned first = byte();
    if (first <= 0x80) return;
    switch (first) {
      case 0x81:
        skip(2);
        break;
      case 0x84:
        skip(3);
        break;
      case 0x88:
        skip(4);
        break;
      default:
        ok_ = false;
    }
  }
  void fail() { ok_ = false; }

 private:
  bool need(size_t n) {
    if (ok_ && n <= size_ - at_) return true;
    ok_ = false;
    return false;
  }

  const uint8_t* data_;
  size_t size_;
  size_t names_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Where a name goes, by OMFEXT's table.
enum class Kind {
  Public,  // report, duplicate check, dictionary
  Shared,  // a COMDAT: report and dictionary; equal ones may stand in many modules
};

void addsymbol(Scan& scan, std::string_view name, Kind kind) {
  if (name.empty()) return;
  NameNode* e = newsymbol();
  const size_t kept = name.size() < size_t{NAMESIZE} ? name.size() : size_t{NAMESIZE};
  std::memcpy(e->name, name.data(), kept);
  e->name[kept] = '\0';
  e->shared = kind == Kind::Shared;
  syminsert(scan.current, e);
  if (scan.msfacts) {
    scan.ext.dictnames.push_back(static_cast<char>(name.size()));
    scan.ext.dictnames.append(name);
  }
}

void addlnkname(Scan& scan, std::string_view name) {
  scan.ext.names.emplace_back(name);
  if (!scan.flags.n) return;
  NameNode* e = newlnkname();
  const size_t kept = name.size() < size_t{NAMESIZE} ? name.size() : size_t{NAMESIZE};
  std::memcpy(e->name, name.data(), kept);
  e->name[kept] = '\0';
  lnkappend(scan.current, e);
}

// The width of the offsets and lengths of a record: 4 in the odd types, and
// in the PUBDEF and SEGDEF of an Easy OMF-386 module.
int width(const Scan& scan, int type) {
  if (type % 2 != 0) return 4;
  return scan.ext.easy && (type == omf::PUBDEF || type == omf::SEGDEF) ? 4 : 2;
}

// Each parser reads the body in f and does what the record gives; f tells
// afterwards whether the body held its fields.

void comment(Scan& scan, Fields& f) {
  if (f.left() < 2) {
    // Only a listed comment needs its attribute and class bytes.
    if (scan.flags.c) f.fail();
    f.skip(f.ok() ? f.left() : 0);
    return;
  }
  const unsigned attrib = f.byte();
  const unsigned cls = f.byte();
  const std::vector<uint8_t>& body = scan.record;
  const size_t textat = body.size() - f.left();
  if (scan.flags.c && (attrib & omf::NOLIST) == 0) {
    CommentNode* c = newcomment();
    int stored = 0;
    for (size_t i = textat; i < body.size(); ++i) {
      const uint8_t ch = body[i];
      // Control and non-ASCII bytes are dropped, not replaced.
      if (ch >= 0x20 && ch <= 0x7E && stored < COMMENTSIZE)
        c->text[stored++] = static_cast<char>(ch);
    }
    c->text[stored] = '\0';
    comappend(scan.current, c);
  }
  if (cls == omf::EASYOMF) scan.ext.easy = true;
  if (cls == omf::IMPEXP && !f.done() && body[textat] == omf::IMPDEF) {
    f.byte();
    const unsigned byordinal = f.byte();
    const std::string_view internal = f.name();
    f.name();  // the module (DLL) name
    if (byordinal != 0)
      f.skip(2);
    else
      f.name();  // the entry name
    if (f.ok()) addsymbol(scan, internal, Kind::Public);
  }
  f.skip(f.ok() ? f.left() : 0);
}

void names(Scan& scan, Fields& f) {
  while (f.ok() && !f.done()) {
    const std::string_view n = f.name();
    if (f.ok()) addlnkname(scan, n);
  }
}

// PUBDEF, PUBDEF32, LPUBDEF and LPUBDEF32: public tells whether the names
// are the module's public ones.
void publics(Scan& scan, Fields& f, int type, bool given) {
  const unsigned group = f.index();
  const unsigned segment = f.index();
  if (group == 0 && segment == 0) f.skip(2);  // base frame
  const int w = width(scan, type);
  while (f.ok() && !f.done()) {
    const std::string_view n = f.name();
    f.skip(static_cast<size_t>(w));
    f.index();
    if (f.ok() && given) addsymbol(scan, n, Kind::Public);
  }
}

// SEGDEF and SEGDEF32: the length, added once the record has proved sound.
uint32_t segment(const Scan& scan, Fields& f, int type) {
  const unsigned acbp = f.byte();
  if ((acbp & omf::ACBP_A) == 0) f.skip(3);  // frame number and offset
  const uint32_t length = f.value(width(scan, type));
  f.index();
  f.index();
  f.index();
  // Easy OMF-386 modules may add the access byte; nothing more is read.
  f.skip(f.ok() ? f.left() : 0);
  // A big segment is the whole of what the length cannot hold.
  return (acbp & omf::ACBP_B) != 0 ? 0 : length;
}

void communals(Fields& f) {
  while (f.ok() && !f.done()) {
    f.name();
    f.index();
    const unsigned datatype = f.byte();
    if (datatype == 0x61) {
      f.communal();
      f.communal();
    } else if (datatype == 0x62 || (datatype >= 0x01 && datatype <= 0x5F)) {
      f.communal();
    } else {
      f.fail();
    }
  }
}

void externals(Fields& f) {
  while (f.ok() && !f.done()) {
    f.name();
    f.index();
  }
}

void comdat(Scan& scan, Fields& f, int type) {
  const unsigned flags = f.byte();
  const unsigned attrib = f.byte();
  f.byte();  // align
  f.skip(static_cast<size_t>(width(scan, type)));
  f.index();  // type index
  if ((attrib & 0x0F) == 0) {
    const unsigned group = f.index();
    const unsigned seg = f.index();
    if (group == 0 && seg == 0) f.skip(2);
  }
  const unsigned name = f.nameindex();
  if (!f.ok()) return;
  f.skip(f.left());  // the data
  // A continuation names nothing new, nor does a local COMDAT.
  if ((flags & 0x01) != 0 || (flags & 0x04) != 0) return;
  const std::string& n = scan.ext.names[name - 1];
  if (scan.ext.comdats.insert(n).second) addsymbol(scan, n, Kind::Shared);
}

void aliases(Scan& scan, Fields& f) {
  while (f.ok() && !f.done()) {
    const std::string_view alias = f.name();
    f.name();  // the substitute
    if (f.ok()) addsymbol(scan, alias, Kind::Public);
  }
}

// Pairs of fields of the given sizes up to the body's end.
void pairs(Fields& f, size_t first, size_t second) {
  if (f.ok() && f.left() % (first + second) != 0) f.fail();
  f.skip(f.ok() ? f.left() : 0);
}

// A new module begins: its entry, made as rdtheadr makes it.
int header(Scan& scan, uint8_t sum, long start) {
  const std::vector<uint8_t>& body = scan.record;
  if (body.empty() || body.size() < 1u + body[0]) {
    badchecksum(scan, omf::THEADR);
    return 0;
  }
  ModuleNode* m = newentry();
  modulename(m->name, reinterpret_cast<const char*>(body.data() + 1), body[0]);
  m->srcfile = scan.lasting ? scan.source : catpath(scan.source);
  m->offset = static_cast<int32_t>(start);
  catappend(scan.catalogue, m);
  scan.current = m;
  scan.ext = ExtModule{};
  // The body is exactly the name, as the 8086 reading has it.
  if (sum != 0 || body.size() != 1u + body[0]) {
    badchecksum(scan, omf::THEADR);
    return 0;
  }
  scan.modend = 0;
  return 1;
}

// The records that give nothing: their fields are only checked, so that a
// damaged one is refused as any other.
void fieldsonly(const Scan& scan, Fields& f, int type) {
  const size_t w = static_cast<size_t>(width(scan, type));
  switch (type) {
    case omf::CEXTDEF:
      while (f.ok() && !f.done()) {
        f.nameindex();
        f.index();
      }
      break;
    case omf::LINNUM32:
      f.index();
      f.index();
      pairs(f, 2, 4);
      break;
    case omf::BAKPAT:
    case omf::BAKPAT32:
      f.index();
      f.byte();
      pairs(f, w, w);
      break;
    case omf::NBKPAT:
    case omf::NBKPAT32:
      f.byte();
      f.nameindex();
      pairs(f, w, w);
      break;
    case omf::LINSYM:
    case omf::LINSYM32:
      f.byte();
      f.nameindex();
      pairs(f, 2, w);
      break;
    case omf::LEDATA32:
    case omf::LIDATA32:
      f.index();
      f.skip(4);
      break;
    case omf::VERNUM:
      f.name();
      break;
    case omf::VENDEXT:
      f.skip(2);
      break;
    default:
      // The 8086 records the scanner only steps over, the inner THEADRs,
      // MODEND32's fields and FIXUPP32's subrecords.
      break;
  }
  // What follows the fields checked is data.
  f.skip(f.ok() && type != omf::VERNUM && type != omf::CEXTDEF ? f.left() : 0);
}

// Parses the body of a record of the given type into f, doing what the
// record gives; returns the segment length it adds to the module's size.
uint32_t parse(Scan& scan, Fields& f, int type) {
  switch (type) {
    case omf::COMENT:
      comment(scan, f);
      return 0;
    case omf::LNAMES:
    case omf::LLNAMES:
      names(scan, f);
      return 0;
    case omf::PUBDEF:
    case omf::PUBDEF32:
      publics(scan, f, type, true);
      return 0;
    case omf::LPUBDEF:
    case omf::LPUBDEF32:
      publics(scan, f, type, false);
      return 0;
    case omf::SEGDEF:
    case omf::SEGDEF32:
      return segment(scan, f, type);
    case omf::COMDEF:
    case omf::LCOMDEF:
      communals(f);
      return 0;
    case omf::LEXTDEF:
    case omf::LEXTDEF32:
      externals(f);
      return 0;
    case omf::COMDAT:
    case omf::COMDAT32:
      comdat(scan, f, type);
      return 0;
    case omf::ALIAS:
      aliases(scan, f);
      return 0;
    default:
      fieldsonly(scan, f, type);
      return 0;
  }
}

}  // namespace

std::string_view extdictnames(const Scan& scan) { return scan.ext.dictnames; }

int extrecord(Scan& scan, int type) {
  switch (type) {
    case omf::LIBHEAD:
    case omf::MSLIBHEAD:
      return rdlibrec(scan, 0);
    case omf::LIBEND:
    case omf::MSLIBEND:
      return rdlibrec(scan, 1);
    default:
      break;
  }
  if (!known(type)) return 0;
  if (scan.current == nullptr && givesdetail(type)) return 0;

  dos::Stream* const in = scan.in;
  const long start = in->tell() - 1;
  uint8_t sum = static_cast<uint8_t>(type);
  uint16_t length = 0;
  if (!readlen(in, length, sum)) return 0;
  std::vector<uint8_t>& body = scan.record;
  if (!readbody(in, body, omf::recordsize(type, length) - 3, sum)) return 0;
  const uint8_t check = body.back();
  body.pop_back();
  // Some translators never compute the checksum, and leave its byte 00H.
  if (check == 0) sum = 0;

  const bool ends = endsmodule(type);
  if (ends) scan.modend = 1;

  // A THEADR before the module's MODEND names a source or include file.
  const bool nested = type == omf::THEADR && scan.current != nullptr && !scan.modend;
  if (type == omf::THEADR && !nested) return header(scan, sum, start);

  if (sum != 0) {
    badchecksum(scan, type);
    return 0;
  }
  // Before the file's first THEADR the records are only stepped over.
  if (scan.current == nullptr) return 1;

  Fields f(body, scan.ext.names.size());
  const uint32_t size = parse(scan, f, type);
  if (!f.ok() || !f.done()) {
    scan.list->printf("moxlar: damaged record in module record type %02XH (%s)\n", type,
                      recordname(type) != nullptr ? recordname(type) : "");
    return 0;
  }
  ModuleNode* const m = scan.current;
  m->size += size;
  if (ends && in->tell() > m->offset) m->length = static_cast<uint32_t>(in->tell() - m->offset);
  return 1;
}
