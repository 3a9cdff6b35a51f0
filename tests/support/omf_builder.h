// Builds OMF bytes for tests: records with correct or chosen checksums,
// object modules, and libraries in both layouts. A fixture is one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omfb {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);
Bytes str(const std::string& s);  // the characters, no length byte

// A record of the given type and body with the correct checksum.
Bytes record(uint8_t type, const Bytes& body);
// The same with a chosen checksum byte (for damaged records).
Bytes record_cs(uint8_t type, const Bytes& body, uint8_t checksum);

Bytes theadr(const std::string& name);
Bytes coment(const std::string& text, uint8_t attrib = 0, uint8_t cls = 0);
Bytes lnames(const std::vector<std::string>& names);
// PUBDEF with group index 0 and segment index 1 (so no base frame), each
// public at offset 0 with type index 0.
Bytes pubdef(const std::vector<std::string>& names);
// SEGDEF with the given length; ACBP 0x28 is byte-aligned, public, not big.
// An absolute segment (A = 0) gets the frame number and offset first. The
// name indexes are 1, 2, 1 (_TEXT, CODE, _TEXT in module()'s LNAMES).
Bytes segdef(uint16_t length, uint8_t acbp = 0x28);
Bytes modend();

// A whole module: THEADR, optional comment, LNAMES "_TEXT" "CODE", SEGDEF of
// segsize (always present, also for 0), PUBDEF of the publics (if any),
// MODEND (body 00H).
struct Module {
  std::string name;
  std::vector<std::string> publics;
  uint16_t segsize = 0;
  std::string comment;  // empty: no COMENT record
};
Bytes module(const Module& m);
// The one-line fixture of most tests: module() with the given publics, a
// segment of segsize bytes and no comment.
Bytes mod(const std::string& name, const std::vector<std::string>& publics = {},
          uint16_t segsize = 16);
// A module missing its MODEND (a THEADR and an 8-byte SEGDEF), to be
// followed by whatever a test needs.
Bytes opened(const std::string& name);
// A module whose records are large: one LEDATA record per size given, each
// with that many body bytes; or n records of one size.
Bytes bigmod(const std::string& name, const std::vector<size_t>& sizes);
Bytes bigmod(const std::string& name, int n, size_t size);

// The extended record set. Fields first: a name with its length byte, an
// index field (one byte below 80H, else two), a little-endian value of
// width bytes, and a communal length in its smallest form.
Bytes name(const std::string& s);
Bytes index(unsigned i);
Bytes le(uint32_t value, int width);
Bytes commlen(uint32_t value);

// PUBDEF of any type (90H, 91H, B6H, B7H) with offsets of width bytes,
// group 0 and segment 1 as pubdef() has them.
Bytes publics(uint8_t type, const std::vector<std::string>& names, int width);
// SEGDEF of any type (98H, 99H) with a length of width bytes and the name
// indexes 1, 2, 1; access: one more byte after them, as Easy OMF-386 and
// 32-bit tools write it.
Bytes segment(uint8_t type, uint32_t length, int width, uint8_t acbp = 0x28, bool access = false);
// The Easy OMF-386 marker: COMENT class AAH, text "80386".
Bytes easyomf();
// One communal of a COMDEF or LCOMDEF body: near (data type 62H, one
// length) or far (61H, element count and element size).
Bytes nearcommunal(const std::string& name, uint32_t size);
Bytes farcommunal(const std::string& name, uint32_t count, uint32_t size);
// COMDAT (C2H) or COMDAT32 (C3H) naming the names-list entry nameindex,
// with explicit allocation (so a public base of group 0, segment 1) and
// the data bytes given.
Bytes comdat(uint8_t type, uint8_t flags, unsigned nameindex, const Bytes& data = {0x90});
// ALIAS: each alias with its substitute.
Bytes alias(const std::vector<std::pair<std::string, std::string>>& pairs);
// LLNAMES (CAH).
Bytes llnames(const std::vector<std::string>& names);
// An import definition (COMENT class A0H, subtype 01H) by entry name, or
// by ordinal.
Bytes impdef(const std::string& internal, const std::string& dll, const std::string& entry);
Bytes impdef(const std::string& internal, const std::string& dll, uint16_t ordinal);
Bytes modend32();
// A module of the later records: THEADR, LNAMES "_TEXT" "CODE" and the
// names given, a 16-byte SEGDEF, the records given, MODEND.
Bytes xmodule(const std::string& name, const Bytes& records,
              const std::vector<std::string>& names = {});

// A library in the program's own layout: A4 01 00 00, modules, A6 01 00 00.
Bytes moxlib(const std::vector<Bytes>& modules);
// A Microsoft-layout library: F0H header filling the first page (body zero
// but for the dictionary offset and block count), each module starting on a
// page boundary with zero filler, an F1H end record with a zero body that
// ends on a 512-byte boundary (a page boundary when the page size does not
// divide 512), and then the dictionary bytes as given (never read by the
// program). Page size at least 16.
Bytes mslib(const std::vector<Bytes>& modules, uint16_t pagesize = 16,
            const Bytes& dictionary = Bytes(512, 0));

}  // namespace omfb
