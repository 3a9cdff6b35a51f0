// OMF byte builders for the tests. Every record goes through record_cs so
// that the frame (type, 16-bit length of body + checksum, body, checksum)
// is written in one place.
#include "support/omf_builder.h"

#include <numeric>
#include <stdexcept>

namespace omfb {

namespace {

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// A name with its length byte, as THEADR, LNAMES and PUBDEF hold it.
void putname(Bytes& b, const std::string& s) {
  if (s.size() > 255) throw std::length_error("OMF name longer than 255: " + s);
  b.push_back(static_cast<uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// A marker record of the given total size whose body is zero bytes, with
// checksum byte 00H (marker records are never checksum-tested).
Bytes marker(uint8_t type, size_t total) {
  if (total < 4 || total - 3 > 0xFFFF) throw std::length_error("marker record size");
  Bytes b{type};
  put16(b, static_cast<uint32_t>(total - 3));
  b.resize(total, 0);
  return b;
}

}  // namespace

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes record_cs(uint8_t type, const Bytes& body, uint8_t checksum) {
  if (body.size() + 1 > 0xFFFF) throw std::length_error("OMF record body too long");
  Bytes b{type};
  put16(b, static_cast<uint32_t>(body.size() + 1));
  b.insert(b.end(), body.begin(), body.end());
  b.push_back(checksum);
  return b;
}

Bytes record(uint8_t type, const Bytes& body) {
  Bytes b = record_cs(type, body, 0);
  unsigned sum = std::accumulate(b.begin(), b.end(), 0u);
  b.back() = static_cast<uint8_t>(-sum & 0xFF);
  return b;
}

Bytes theadr(const std::string& name) {
  Bytes body;
  putname(body, name);
  return record(0x80, body);
}

Bytes coment(const std::string& text, uint8_t attrib, uint8_t cls) {
  return record(0x88, Bytes{attrib, cls} + str(text));
}

Bytes lnames(const std::vector<std::string>& names) {
  Bytes body;
  for (const auto& n : names) putname(body, n);
  return record(0x96, body);
}

Bytes pubdef(const std::vector<std::string>& names) {
  // Group 0 and segment 1: not both 00H, so there is no base frame.
  Bytes body{0x00, 0x01};
  for (const auto& n : names) {
    putname(body, n);
    put16(body, 0);     // public offset
    body.push_back(0);  // type index
  }
  return record(0x90, body);
}

Bytes segdef(uint16_t length, uint8_t acbp) {
  Bytes body{acbp};
  if ((acbp & 0xE0) == 0) {  // absolute: frame number and offset
    put16(body, 0);
    body.push_back(0);
  }
  put16(body, length);
  body.push_back(0x01);  // segment name index: _TEXT in module()'s LNAMES
  body.push_back(0x02);  // class name index: CODE
  body.push_back(0x01);  // overlay name index
  return record(0x98, body);
}

Bytes modend() { return record(0x8A, Bytes{0x00}); }

Bytes module(const Module& m) {
  Bytes b = theadr(m.name);
  if (!m.comment.empty()) b = b + coment(m.comment);
  b = b + lnames({"_TEXT", "CODE"}) + segdef(m.segsize);
  if (!m.publics.empty()) b = b + pubdef(m.publics);
  return b + modend();
}

Bytes mod(const std::string& name, const std::vector<std::string>& publics, uint16_t segsize) {
  return module({name, publics, segsize, ""});
}

Bytes opened(const std::string& name) { return theadr(name) + segdef(8); }

Bytes bigmod(const std::string& name, const std::vector<size_t>& sizes) {
  Bytes body = theadr(name) + lnames({"", "CODE"}) + segdef(0xFFF0);
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes data{1, 0, 0};  // segment index, offset
    data.resize(sizes[i], static_cast<uint8_t>(0x40 + i));
    body = body + record(0xA0, data);
  }
  return body + modend();
}

Bytes bigmod(const std::string& name, int n, size_t size) {
  return bigmod(name, std::vector<size_t>(static_cast<size_t>(n), size));
}

Bytes name(const std::string& s) {
  Bytes b;
  putname(b, s);
  return b;
}

Bytes index(unsigned i) {
  if (i < 0x80) return Bytes{static_cast<uint8_t>(i)};
  if (i > 0x7FFF) throw std::out_of_range("OMF index above 7FFFH");
  return Bytes{static_cast<uint8_t>(0x80 | i >> 8), static_cast<uint8_t>(i & 0xFF)};
}

Bytes le(uint32_t value, int width) {
  Bytes b;
  for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return b;
}

Bytes commlen(uint32_t value) {
  if (value <= 0x80) return Bytes{static_cast<uint8_t>(value)};
  if (value <= 0xFFFF) return Bytes{0x81} + le(value, 2);
  if (value <= 0xFFFFFF) return Bytes{0x84} + le(value, 3);
  return Bytes{0x88} + le(value, 4);
}

Bytes publics(uint8_t type, const std::vector<std::string>& names, int width) {
  Bytes body{0x00, 0x01};
  for (const auto& n : names) body = body + name(n) + le(0, width) + index(0);
  return record(type, body);
}

Bytes segment(uint8_t type, uint32_t length, int width, uint8_t acbp, bool access) {
  Bytes body{acbp};
  if ((acbp & 0xE0) == 0) body = body + Bytes{0, 0, 0};
  body = body + le(length, width) + Bytes{0x01, 0x02, 0x01};
  if (access) body.push_back(0x00);
  return record(type, body);
}

Bytes easyomf() { return coment("80386", 0x80, 0xAA); }

Bytes nearcommunal(const std::string& n, uint32_t size) {
  return name(n) + index(0) + Bytes{0x62} + commlen(size);
}

Bytes farcommunal(const std::string& n, uint32_t count, uint32_t size) {
  return name(n) + index(0) + Bytes{0x61} + commlen(count) + commlen(size);
}

Bytes comdat(uint8_t type, uint8_t flags, unsigned nameindex, const Bytes& data) {
  const int width = type % 2 != 0 ? 4 : 2;
  // Flags, attributes (explicit allocation), align; offset; type index;
  // public base group 0, segment 1; the name; the data.
  Bytes body = Bytes{flags, 0x00, 0x00} + le(0, width) + index(0) + index(0) + index(1) +
               index(nameindex) + data;
  return record(type, body);
}

Bytes alias(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Bytes body;
  for (const auto& [a, s] : pairs) body = body + name(a) + name(s);
  return record(0xC6, body);
}

Bytes llnames(const std::vector<std::string>& names) {
  Bytes body;
  for (const auto& n : names) body = body + name(n);
  return record(0xCA, body);
}

Bytes impdef(const std::string& internal, const std::string& dll, const std::string& entry) {
  return record(0x88, Bytes{0x00, 0xA0, 0x01, 0x00} + name(internal) + name(dll) + name(entry));
}

Bytes impdef(const std::string& internal, const std::string& dll, uint16_t ordinal) {
  return record(0x88, Bytes{0x00, 0xA0, 0x01, 0x01} + name(internal) + name(dll) + le(ordinal, 2));
}

Bytes modend32() { return record(0x8B, Bytes{0x00}); }

Bytes xmodule(const std::string& n, const Bytes& records, const std::vector<std::string>& names) {
  std::vector<std::string> all{"_TEXT", "CODE"};
  all.insert(all.end(), names.begin(), names.end());
  return theadr(n) + lnames(all) + segdef(16) + records + modend();
}

Bytes moxlib(const std::vector<Bytes>& modules) {
  Bytes b{0xA4, 0x01, 0x00, 0x00};
  for (const auto& m : modules) b = b + m;
  return b + Bytes{0xA6, 0x01, 0x00, 0x00};
}

Bytes mslib(const std::vector<Bytes>& modules, uint16_t pagesize, const Bytes& dictionary) {
  if (pagesize < 16) throw std::invalid_argument("MS library page size below 16");
  Bytes b = marker(0xF0, pagesize);
  for (const auto& m : modules) {
    b = b + m;
    b.resize((b.size() + pagesize - 1) / pagesize * pagesize, 0);
  }
  // MS LIB starts the dictionary on a 512-byte boundary; with a page size
  // that does not divide 512 fall back to the next page boundary.
  size_t align = 512 % pagesize == 0 ? 512 : pagesize;
  size_t end = (b.size() + 4 + align - 1) / align * align;
  if (end - b.size() - 3 > 0xFFFF) end = (b.size() + 4 + pagesize - 1) / pagesize * pagesize;
  b = b + marker(0xF1, end - b.size());
  // The header names the dictionary's offset and its count of 512-byte
  // blocks, as MS LIB writes them; the program never reads either.
  b[3] = static_cast<uint8_t>(end & 0xFF);
  b[4] = static_cast<uint8_t>((end >> 8) & 0xFF);
  b[5] = static_cast<uint8_t>((end >> 16) & 0xFF);
  b[6] = static_cast<uint8_t>((end >> 24) & 0xFF);
  b[7] = static_cast<uint8_t>((dictionary.size() / 512) & 0xFF);
  b[8] = static_cast<uint8_t>((dictionary.size() / 512 >> 8) & 0xFF);
  return b + dictionary;
}

}  // namespace omfb
