// The byte-level reading rule that every record reader of this folder shares:
// each byte read goes into the record's running sum; end of file ends the
// record at once; a read error does not, because the checksum test that
// follows is what decides whether the record is sound.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/platform.h"

namespace omf {

// What recbyte returns when the file has ended inside a record.
constexpr int ENDOFFILE = -1;

// Reads the next byte of the record from in and adds it to sum. After a
// read error the value -1 stands for the byte FFH, in the sum and as the
// value returned, so callers never see a negative byte except at end of
// file.
inline int recbyte(dos::Stream* in, uint8_t& sum) {
  int c = in->getc();
  if (c < 0) {
    if (in->eof()) return ENDOFFILE;
    c = 0xFF;
  }
  sum = static_cast<uint8_t>(sum + c);
  return c;
}

// The sum of the eight bytes of w: pairs added in 16-bit lanes, then the
// lanes into the top one by a multiplication (no lane carries).
inline uint32_t wordsum(uint64_t w) {
  constexpr uint64_t LOW = 0x00FF00FF00FF00FFULL;
  w = (w & LOW) + ((w >> 8) & LOW);
  return static_cast<uint32_t>((w * 0x0001000100010001ULL) >> 48);
}

// The sum of n bytes, as many at a time as the machine can add: where SSE2
// is there, 16 at once, four such blocks a round into two sums so that the
// additions of a round need not wait for one another; then eight at a
// time, the last ones read as the word that ends with them (most records
// are short, and their bytes one by one cost more than all the rest). It
// cannot overflow for one record, at most 65535 * 255.
inline uint32_t bytesum(const unsigned char* data, size_t n) {
  uint32_t acc = 0;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const auto sad = [&](size_t at) {
    return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), zero);
  };
  __m128i one = zero, two = zero;
  for (; i + 64 <= n; i += 64) {
    one = _mm_add_epi64(one, _mm_add_epi64(sad(i), sad(i + 16)));
    two = _mm_add_epi64(two, _mm_add_epi64(sad(i + 32), sad(i + 48)));
  }
  for (; i + 16 <= n; i += 16) one = _mm_add_epi64(one, sad(i));
  const __m128i wide = _mm_add_epi64(one, two);
  acc = static_cast<uint32_t>(_mm_cvtsi128_si32(wide)) +
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(wide, wide)));
#endif
  uint64_t w;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, data + i, 8);
    acc += wordsum(w);
  }
  if (i == n) return acc;
  if (n >= 8 && std::endian::native == std::endian::little) {
    // The word that ends with the last bytes, those already added shifted
    // out.
    std::memcpy(&w, data + n - 8, 8);
    return acc + wordsum(w >> (8 * (8 - (n - i))));
  }
  for (; i < n; ++i) acc += data[i];
  return acc;
}

// Reads count bytes of a record into sum, a buffer's worth at a time where
// the stream has them (most of a library's bytes are data records that are
// only summed). The same rule as recbyte: ENDOFFILE when the file ends
// inside them, a byte after a read error summed as FFH.
inline int recbytes(dos::Stream* in, uint8_t& sum, uint32_t count) {
  while (count > 0) {
    const unsigned char* data;
    size_t n = in->getspan(data, count);
    if (n == 0) {
      if (recbyte(in, sum) == ENDOFFILE) return ENDOFFILE;
      --count;
      continue;
    }
    sum = static_cast<uint8_t>(sum + bytesum(data, n));
    count -= static_cast<uint32_t>(n);
  }
  return 0;
}

// The bytes of a record after its length field (the checksum byte
// included), as many of them as the stream had read: a reader takes its
// bytes from here first and then from the stream, so that a record that
// lies whole in the stream's buffer can be decoded in memory, and any
// other is read byte by byte under recbyte's rule, from the same place.
struct Rest {
  const unsigned char* at = nullptr;
  const unsigned char* end = nullptr;
  dos::Stream* in = nullptr;
  // The stream's read for the first byte failed: it reads as FFH, without
  // a second read, as recbyte would have read it.
  bool failed = false;

  // Takes up to want bytes (1 or more) of the record from in.
  static Rest take(dos::Stream* in, size_t want) {
    Rest b;
    b.in = in;
    const unsigned char* data = nullptr;
    const size_t got = in->getspan(data, want);
    b.at = data;
    b.end = data + got;
    b.failed = got == 0 && !in->eof();
    return b;
  }
  size_t held() const { return static_cast<size_t>(end - at); }
  // The next byte, added to sum; recbyte's values.
  int next(uint8_t& sum) {
    if (at < end) {
      const int c = *at++;
      sum = static_cast<uint8_t>(sum + c);
      return c;
    }
    if (failed) {
      failed = false;
      sum = static_cast<uint8_t>(sum + 0xFF);
      return 0xFF;
    }
    return recbyte(in, sum);
  }
};

}  // namespace omf
