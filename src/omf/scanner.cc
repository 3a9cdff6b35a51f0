// The record scanner: one call per record type byte that the library check
// reads. It knows the 34 type values of the format (filler, the even types
// from 6EH to AAH, and the Microsoft markers F0H/F1H) and rejects every
// other byte without reading anything, so the check can name it. THEADR
// makes a catalogue entry; the detail records go to their parsers; every
// other known record is stepped over with its checksum test.
#include "omf/scanner.h"

#include <algorithm>
#include <cstring>

#include "core/names.h"
#include "omf/catalogue.h"
#include "omf/details.h"
#include "omf/extended.h"
#include "omf/format.h"
#include "omf/recbyte.h"
#include "omf/records.h"

namespace {

// The generic records: every even type from 6EH to AAH that has no parser
// of its own. THEADR, COMENT, MODEND, PUBDEF, LNAMES, SEGDEF and the A4H/A6H
// markers are dispatched before this is asked.
bool skipped(int type) { return type >= 0x6E && type <= 0xAA && type % 2 == 0; }

// Detail records add to the current entry; before the file's first THEADR
// there is none, and they must never land in a module of another file.
// Comments and names are only listed, so there they are stepped over as if
// their report flag were clear (which is what happens to them then anyway);
// public symbols and sizes always count, so those records fail like an
// unknown type byte.
bool detail(int type) { return type == omf::PUBDEF || type == omf::SEGDEF; }
bool listedonly(int type) { return type == omf::COMENT || type == omf::LNAMES; }

// Where a copy of the current module ends: its bytes can then be fetched
// in one read.
int rdmodend(Scan& scan) {
  scan.modend = 1;
  if (!skiprec(scan, omf::MODEND)) return 0;
  ModuleNode* m = scan.current;
  const long end = scan.in->tell();
  if (m != nullptr && end > m->offset) m->length = static_cast<uint32_t>(end - m->offset);
  return 1;
}

int dispatch(Scan& scan, int type) {
  if (type == omf::FILLER) {
    type = scan.in->getnonzero();
    if (type < 0 && scan.in->error()) {
      scan.list->puts("moxlar: error reading library: ");
      scan.list->printf("%s", scan.source);
      scan.list->puts(" on NULL filler\n");
      return 0;
    }
    // End of file leaves -1, which the dispatch below rejects.
  }
  if (scan.extended) return extrecord(scan, type);
  if (scan.current == nullptr) {
    if (detail(type)) return 0;
    if (listedonly(type)) return skiprec(scan, type);
  }
  switch (type) {
    case omf::THEADR:
      return rdtheadr(scan);
    case omf::COMENT:
      return scan.flags.c ? rdcoment(scan) : skiprec(scan, type);
    case omf::MODEND:
      return rdmodend(scan);
    case omf::PUBDEF:
      return rdpubdef(scan);
    case omf::LNAMES:
      return scan.flags.n ? rdlnames(scan) : skiprec(scan, type);
    case omf::SEGDEF:
      return rdsegdef(scan);
    case omf::LIBHEAD:
    case omf::MSLIBHEAD:
      return rdlibrec(scan, 0);
    case omf::LIBEND:
    case omf::MSLIBEND:
      return rdlibrec(scan, 1);
    default:
      return skipped(type) ? skiprec(scan, type) : 0;
  }
}

}  // namespace

int scanrec(Scan& scan, int type) {
  // A record that fails ends the scan, and so does the library's end
  // record: the modules read are then put in their order.
  if (!dispatch(scan, type)) {
    catorder(scan.catalogue);
    return 0;
  }
  if (scan.libend) catorder(scan.catalogue);
  return 1;
}

int rdlibrec(Scan& scan, int value) {
  uint16_t length = 0;
  uint8_t sum = 0;
  if (!readlen(scan.in, length, sum)) return 0;
  // Marker records have no checksum test, so the checksum byte is just one
  // more byte to drop, and a read error among them goes unnoticed.
  if (omf::recbytes(scan.in, sum, length) == omf::ENDOFFILE) return 0;
  scan.libend = static_cast<int16_t>(value);
  return 1;
}

void modulename(char* name, const char* raw, int n) {
  // A name longer than an entry's buffer is upper-cased and cut at its last
  // '.' first, then kept to its first NAMESIZE characters. The last '.'
  // counts only before the name's end (its first zero byte, if any).
  char full[256];
  int dot = -1;
  bool ended = false;
  for (int i = 0; i < n; ++i) {
    full[i] = upper(raw[i]);
    if (raw[i] == '\0') ended = true;
    if (raw[i] == '.' && !ended) dot = i;
  }
  full[n] = '\0';
  if (dot >= 0) full[dot] = '\0';
  const size_t kept = std::min(std::strlen(full), static_cast<size_t>(NAMESIZE));
  std::memcpy(name, full, kept);
  name[kept] = '\0';
}

namespace {

constexpr const char* THEADRCHECK = " module record type 80H (THEADR)\n";

// The entry of a THEADR whose name of n bytes at raw has been read: made
// the catalogue's last and the scan's current entry. at is where the file
// stands just after the name.
void theadrentry(Scan& scan, const char* raw, int n, long at, uint16_t length) {
  ModuleNode* m = newentry();
  modulename(m->name, raw, n);
  m->srcfile = scan.lasting ? scan.source : catpath(scan.source);
  // Back over the length field, the body and the type byte: the record's
  // start when its body is exactly the name.
  m->offset = static_cast<int32_t>(at - (length + 2L));
  catappend(scan.catalogue, m);
  scan.current = m;
}

}  // namespace

int rdtheadr(Scan& scan) {
  dos::Stream* const in = scan.in;
  uint8_t sum = omf::THEADR;
  uint16_t length = 0;
  if (!readlen(in, length, sum)) return 0;
  omf::Rest rest = omf::Rest::take(in, length == 0 ? 1u : length);
  bool sound = false;
  // The body is the name and nothing else, all of it in memory: the entry
  // is made from there, and the checksum byte follows the name.
  if (rest.held() == length && length >= 2 && rest.at[0] == length - 2u) {
    const int n = length - 2;
    theadrentry(scan, reinterpret_cast<const char*>(rest.at + 1), n, in->tell() - 1, length);
    sound = static_cast<uint8_t>(sum + omf::bytesum(rest.at, length)) == 0;
  } else {
    int n = rest.next(sum);
    if (n == omf::ENDOFFILE) return 0;
    // The whole name is read (and summed) before an entry is made for it:
    // a file that ends inside the name leaves neither the catalogue nor the
    // current entry changed.
    char full[256];
    for (int i = 0; i < n; ++i) {
      int c = rest.next(sum);
      if (c == omf::ENDOFFILE) return 0;
      full[i] = static_cast<char>(c);
    }
    // Where the reading stands: the bytes taken from the stream but not
    // yet read are still ahead of it.
    theadrentry(scan, full, n, in->tell() - static_cast<long>(rest.held()), length);
    if (rest.next(sum) == omf::ENDOFFILE) return 0;
    // The checksum byte is taken straight after the name; a length that
    // says otherwise means the byte was not the record's checksum (and the
    // offset above not its start), so the record fails even if the sum is 0.
    sound = sum == 0 && omf::recordsize(omf::THEADR, length) == n + 5u;
  }
  if (sound) {
    scan.modend = 0;
    return 1;
  }
  scan.list->puts("moxlar: bad checksum in");
  scan.list->puts(THEADRCHECK);
  return 0;
}
