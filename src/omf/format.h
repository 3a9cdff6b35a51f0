// The on-disk layout of 8086 object modules and of both library layouts,
// as constants in one place, named as the format names them.
//
// A record: type byte, 16-bit little-endian length (body + checksum),
// body, checksum byte; the low 8 bits of the sum of all its bytes are 0.
#pragma once

#include <cstdint>

namespace omf {

// Record types.
constexpr int FILLER = 0x00;
constexpr int RHEADR = 0x6E, REGINT = 0x70, REDATA = 0x72, RIDATA = 0x74, OVLDEF = 0x76,
              ENDREC = 0x78, BLKDEF = 0x7A, BLKEND = 0x7C, DEBSYM = 0x7E;
constexpr int THEADR = 0x80, LHEADR = 0x82, PEDATA = 0x84, PIDATA = 0x86, COMENT = 0x88,
              MODEND = 0x8A, EXTDEF = 0x8C, TYPDEF = 0x8E, PUBDEF = 0x90, LOCSYM = 0x92,
              LINNUM = 0x94, LNAMES = 0x96, SEGDEF = 0x98, GRPDEF = 0x9A, FIXUPP = 0x9C,
              LEDATA = 0xA0, LIDATA = 0xA2, LIBLOC = 0xA8, LIBDIC = 0xAA;
// The extended record set (read on request): an odd type is the 32-bit
// form of the even one below it.
constexpr int MODEND32 = 0x8B, PUBDEF32 = 0x91, LINNUM32 = 0x95, SEGDEF32 = 0x99, FIXUPP32 = 0x9D,
              LEDATA32 = 0xA1, LIDATA32 = 0xA3;
constexpr int COMDEF = 0xB0, BAKPAT = 0xB2, BAKPAT32 = 0xB3, LEXTDEF = 0xB4, LEXTDEF32 = 0xB5,
              LPUBDEF = 0xB6, LPUBDEF32 = 0xB7, LCOMDEF = 0xB8, CEXTDEF = 0xBC, COMDAT = 0xC2,
              COMDAT32 = 0xC3, LINSYM = 0xC4, LINSYM32 = 0xC5, ALIAS = 0xC6, NBKPAT = 0xC8,
              NBKPAT32 = 0xC9, LLNAMES = 0xCA, VERNUM = 0xCC, VENDEXT = 0xCE;
// Library marker records: never checksum-tested.
constexpr int LIBHEAD = 0xA4;    // MOXLAR library header
constexpr int LIBEND = 0xA6;     // MOXLAR library end
constexpr int MSLIBHEAD = 0xF0;  // Microsoft library header
constexpr int MSLIBEND = 0xF1;   // Microsoft library end

// Marker records are read to their length and no further. Every other
// record is read up to and including a checksum byte, so a length of 0
// still has one: such a record occupies 4 bytes, not 3.
constexpr bool ismarker(int type) {
  return type == LIBHEAD || type == LIBEND || type == MSLIBHEAD || type == MSLIBEND;
}
constexpr uint32_t recordsize(int type, uint16_t length) {
  return 3u + (length == 0 && !ismarker(type) ? 1u : length);
}

// The header and end records the program writes.
constexpr uint8_t libheader[4] = {0xA4, 0x01, 0x00, 0x00};
constexpr uint8_t libtrailer[4] = {0xA6, 0x01, 0x00, 0x00};

// COMENT attribute bit: the text is not to be listed.
constexpr int NOLIST = 0x40;
// COMENT classes that the extended record set reads: import definitions
// (class A0H, first byte 01H) and Phar Lap's Easy OMF-386 marker.
constexpr int IMPEXP = 0xA0, IMPDEF = 0x01, EASYOMF = 0xAA;
// SEGDEF ACBP fields.
constexpr int ACBP_A = 0xE0;  // alignment; 0 = absolute segment
constexpr int ACBP_B = 0x02;  // big: exactly 64K, counted as 0
// Index fields: two bytes when the first has this bit.
constexpr int INDEX2 = 0x80;

}  // namespace omf
