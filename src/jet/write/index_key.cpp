#include "jet/write/index_key.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "jet/format/coding.h"

// Byte layouts written here (after the flag byte; all numbers big-endian):
//
//   Byte      b                         Integer/Long/Currency  value ^ top bit
//   Single, Double, Date   IEEE bytes, sign 0: flip the sign bit,
//                                      sign 1: complement every byte
//   Boolean   True 00, False FF (never NULL)
//   GUID, Binary   8-byte segments; a segment followed by more data gets a
//                  09 byte, the last one is zero-padded and followed by the
//                  count of its real bytes (1-8)
//   Decimal   sign byte (FF positive, 00 negative) + 16-byte magnitude,
//             negative magnitudes complemented
//   Text      MAIN 01 EXTRA [01 01 01 UNPRINT] 00, see AppendTextKey
//
// Descending columns complement the value bytes, except: the float sign rule
// is mirrored; the intermediate 09 of segmented values stays 09; text
// complements its body and then adds a plain 00.

namespace quillory::jet {
namespace {

constexpr uint8_t kAscFlag = 0x7F;
constexpr uint8_t kDescFlag = 0x80;

void AppendBigEndian(std::string& key, uint64_t value, int bytes, bool ascending) {
  for (int i = bytes - 1; i >= 0; --i) {
    uint8_t b = uint8_t(value >> (8 * i));
    key.push_back(char(ascending ? b : uint8_t(~b)));
  }
}

void AppendSignFlipped(std::string& key, uint64_t value, int bytes, bool ascending) {
  key.push_back(char(ascending ? kAscFlag : kDescFlag));
  AppendBigEndian(key, value ^ (uint64_t(1) << (8 * bytes - 1)), bytes, ascending);
}

void AppendFloatBits(std::string& key, uint64_t bits, int bytes, bool ascending) {
  key.push_back(char(ascending ? kAscFlag : kDescFlag));
  const uint64_t sign = uint64_t(1) << (8 * bytes - 1);
  const uint64_t mask = bytes == 8 ? ~uint64_t(0) : ((uint64_t(1) << (8 * bytes)) - 1);
  uint64_t v = (bits & sign) ? (~bits & mask) : (bits ^ sign);
  AppendBigEndian(key, v, bytes, ascending);
}

// GUID and Binary segments.
void AppendSegmented(std::string& key, const uint8_t* data, size_t size, bool ascending) {
  key.push_back(char(ascending ? kAscFlag : kDescFlag));
  size_t pos = 0;
  while (pos < size) {
    size_t n = std::min<size_t>(8, size - pos);
    for (size_t i = 0; i < 8; ++i) {
      uint8_t b = i < n ? data[pos + i] : 0;
      key.push_back(char(ascending ? b : uint8_t(~b)));
    }
    pos += n;
    if (pos < size) {
      key.push_back(char(0x09));
    } else {
      key.push_back(char(ascending ? uint8_t(n) : uint8_t(~uint8_t(n))));
    }
  }
}

// General (legacy) sort codes. cls: 'S' simple, 'I' international (inline
// base letter + extra accent byte), 'U' unprintable (trailer record), 'X'
// ignored.
struct TextCode {
  char cls;
  uint8_t inline_count;
  uint8_t inline0;
  uint8_t inline1;
  uint8_t extra;  // accent byte (I) or unprintable byte (U)
};

constexpr TextCode kLatin1Codes[256] = {
    {'X', 0, 0x00, 0x00, 0x00}, {'U', 0, 0x00, 0x00, 0x03}, {'U', 0, 0x00, 0x00, 0x04}, {'U', 0, 0x00, 0x00, 0x05},  // 00
    {'U', 0, 0x00, 0x00, 0x06}, {'U', 0, 0x00, 0x00, 0x07}, {'U', 0, 0x00, 0x00, 0x08}, {'U', 0, 0x00, 0x00, 0x09},  // 04
    {'U', 0, 0x00, 0x00, 0x0A}, {'S', 2, 0x08, 0x03, 0x00}, {'S', 2, 0x08, 0x04, 0x00}, {'S', 2, 0x08, 0x05, 0x00},  // 08
    {'S', 2, 0x08, 0x06, 0x00}, {'S', 2, 0x08, 0x07, 0x00}, {'U', 0, 0x00, 0x00, 0x0B}, {'U', 0, 0x00, 0x00, 0x0C},  // 0C
    {'U', 0, 0x00, 0x00, 0x0D}, {'U', 0, 0x00, 0x00, 0x0E}, {'U', 0, 0x00, 0x00, 0x0F}, {'U', 0, 0x00, 0x00, 0x10},  // 10
    {'U', 0, 0x00, 0x00, 0x11}, {'U', 0, 0x00, 0x00, 0x12}, {'U', 0, 0x00, 0x00, 0x13}, {'U', 0, 0x00, 0x00, 0x14},  // 14
    {'U', 0, 0x00, 0x00, 0x15}, {'U', 0, 0x00, 0x00, 0x16}, {'U', 0, 0x00, 0x00, 0x17}, {'U', 0, 0x00, 0x00, 0x18},  // 18
    {'U', 0, 0x00, 0x00, 0x19}, {'U', 0, 0x00, 0x00, 0x1A}, {'U', 0, 0x00, 0x00, 0x1B}, {'U', 0, 0x00, 0x00, 0x1C},  // 1C
    {'S', 1, 0x07, 0x00, 0x00}, {'S', 1, 0x09, 0x00, 0x00}, {'S', 1, 0x0A, 0x00, 0x00}, {'S', 1, 0x0C, 0x00, 0x00},  // 20
    {'S', 1, 0x0E, 0x00, 0x00}, {'S', 1, 0x10, 0x00, 0x00}, {'S', 1, 0x12, 0x00, 0x00}, {'U', 0, 0x00, 0x00, 0x80},  // 24
    {'S', 1, 0x14, 0x00, 0x00}, {'S', 1, 0x16, 0x00, 0x00}, {'S', 1, 0x18, 0x00, 0x00}, {'S', 1, 0x2C, 0x00, 0x00},  // 28
    {'S', 1, 0x1A, 0x00, 0x00}, {'U', 0, 0x00, 0x00, 0x82}, {'S', 1, 0x1C, 0x00, 0x00}, {'S', 1, 0x1E, 0x00, 0x00},  // 2C
    {'S', 1, 0x36, 0x00, 0x00}, {'S', 1, 0x38, 0x00, 0x00}, {'S', 1, 0x3A, 0x00, 0x00}, {'S', 1, 0x3C, 0x00, 0x00},  // 30
    {'S', 1, 0x3E, 0x00, 0x00}, {'S', 1, 0x40, 0x00, 0x00}, {'S', 1, 0x42, 0x00, 0x00}, {'S', 1, 0x44, 0x00, 0x00},  // 34
    {'S', 1, 0x46, 0x00, 0x00}, {'S', 1, 0x48, 0x00, 0x00}, {'S', 1, 0x20, 0x00, 0x00}, {'S', 1, 0x22, 0x00, 0x00},  // 38
    {'S', 1, 0x2E, 0x00, 0x00}, {'S', 1, 0x30, 0x00, 0x00}, {'S', 1, 0x32, 0x00, 0x00}, {'S', 1, 0x24, 0x00, 0x00},  // 3C
    {'S', 1, 0x26, 0x00, 0x00}, {'S', 1, 0x4A, 0x00, 0x00}, {'S', 1, 0x4C, 0x00, 0x00}, {'S', 1, 0x4D, 0x00, 0x00},  // 40
    {'S', 1, 0x4F, 0x00, 0x00}, {'S', 1, 0x51, 0x00, 0x00}, {'S', 1, 0x53, 0x00, 0x00}, {'S', 1, 0x55, 0x00, 0x00},  // 44
    {'S', 1, 0x57, 0x00, 0x00}, {'S', 1, 0x59, 0x00, 0x00}, {'S', 1, 0x5B, 0x00, 0x00}, {'S', 1, 0x5C, 0x00, 0x00},  // 48
    {'S', 1, 0x5E, 0x00, 0x00}, {'S', 1, 0x60, 0x00, 0x00}, {'S', 1, 0x62, 0x00, 0x00}, {'S', 1, 0x64, 0x00, 0x00},  // 4C
    {'S', 1, 0x66, 0x00, 0x00}, {'S', 1, 0x68, 0x00, 0x00}, {'S', 1, 0x69, 0x00, 0x00}, {'S', 1, 0x6B, 0x00, 0x00},  // 50
    {'S', 1, 0x6D, 0x00, 0x00}, {'S', 1, 0x6F, 0x00, 0x00}, {'S', 1, 0x71, 0x00, 0x00}, {'S', 1, 0x73, 0x00, 0x00},  // 54
    {'S', 1, 0x75, 0x00, 0x00}, {'S', 1, 0x76, 0x00, 0x00}, {'S', 1, 0x78, 0x00, 0x00}, {'S', 1, 0x27, 0x00, 0x00},  // 58
    {'S', 1, 0x29, 0x00, 0x00}, {'S', 1, 0x2A, 0x00, 0x00}, {'S', 2, 0x2B, 0x02, 0x00}, {'S', 2, 0x2B, 0x03, 0x00},  // 5C
    {'S', 2, 0x2B, 0x07, 0x00}, {'S', 1, 0x4A, 0x00, 0x00}, {'S', 1, 0x4C, 0x00, 0x00}, {'S', 1, 0x4D, 0x00, 0x00},  // 60
    {'S', 1, 0x4F, 0x00, 0x00}, {'S', 1, 0x51, 0x00, 0x00}, {'S', 1, 0x53, 0x00, 0x00}, {'S', 1, 0x55, 0x00, 0x00},  // 64
    {'S', 1, 0x57, 0x00, 0x00}, {'S', 1, 0x59, 0x00, 0x00}, {'S', 1, 0x5B, 0x00, 0x00}, {'S', 1, 0x5C, 0x00, 0x00},  // 68
    {'S', 1, 0x5E, 0x00, 0x00}, {'S', 1, 0x60, 0x00, 0x00}, {'S', 1, 0x62, 0x00, 0x00}, {'S', 1, 0x64, 0x00, 0x00},  // 6C
    {'S', 1, 0x66, 0x00, 0x00}, {'S', 1, 0x68, 0x00, 0x00}, {'S', 1, 0x69, 0x00, 0x00}, {'S', 1, 0x6B, 0x00, 0x00},  // 70
    {'S', 1, 0x6D, 0x00, 0x00}, {'S', 1, 0x6F, 0x00, 0x00}, {'S', 1, 0x71, 0x00, 0x00}, {'S', 1, 0x73, 0x00, 0x00},  // 74
    {'S', 1, 0x75, 0x00, 0x00}, {'S', 1, 0x76, 0x00, 0x00}, {'S', 1, 0x78, 0x00, 0x00}, {'S', 2, 0x2B, 0x09, 0x00},  // 78
    {'S', 2, 0x2B, 0x0B, 0x00}, {'S', 2, 0x2B, 0x0D, 0x00}, {'S', 2, 0x2B, 0x0F, 0x00}, {'U', 0, 0x00, 0x00, 0x1D},  // 7C
    {'U', 0, 0x00, 0x00, 0x1E}, {'U', 0, 0x00, 0x00, 0x1F}, {'U', 0, 0x00, 0x00, 0x20}, {'U', 0, 0x00, 0x00, 0x21},  // 80
    {'U', 0, 0x00, 0x00, 0x22}, {'U', 0, 0x00, 0x00, 0x23}, {'U', 0, 0x00, 0x00, 0x24}, {'U', 0, 0x00, 0x00, 0x25},  // 84
    {'U', 0, 0x00, 0x00, 0x26}, {'U', 0, 0x00, 0x00, 0x27}, {'U', 0, 0x00, 0x00, 0x28}, {'U', 0, 0x00, 0x00, 0x29},  // 88
    {'U', 0, 0x00, 0x00, 0x2A}, {'U', 0, 0x00, 0x00, 0x2B}, {'U', 0, 0x00, 0x00, 0x2C}, {'U', 0, 0x00, 0x00, 0x2D},  // 8C
    {'U', 0, 0x00, 0x00, 0x2E}, {'U', 0, 0x00, 0x00, 0x2F}, {'U', 0, 0x00, 0x00, 0x30}, {'U', 0, 0x00, 0x00, 0x31},  // 90
    {'U', 0, 0x00, 0x00, 0x32}, {'U', 0, 0x00, 0x00, 0x33}, {'U', 0, 0x00, 0x00, 0x34}, {'U', 0, 0x00, 0x00, 0x35},  // 94
    {'U', 0, 0x00, 0x00, 0x36}, {'U', 0, 0x00, 0x00, 0x37}, {'U', 0, 0x00, 0x00, 0x38}, {'U', 0, 0x00, 0x00, 0x39},  // 98
    {'U', 0, 0x00, 0x00, 0x3A}, {'U', 0, 0x00, 0x00, 0x3B}, {'U', 0, 0x00, 0x00, 0x3C}, {'U', 0, 0x00, 0x00, 0x3D},  // 9C
    {'S', 2, 0x08, 0x02, 0x00}, {'S', 2, 0x2B, 0x10, 0x00}, {'S', 2, 0x34, 0xA6, 0x00}, {'S', 2, 0x34, 0xA7, 0x00},  // A0
    {'S', 2, 0x34, 0xA8, 0x00}, {'S', 2, 0x34, 0xA9, 0x00}, {'S', 2, 0x2B, 0x11, 0x00}, {'S', 2, 0x34, 0xAA, 0x00},  // A4
    {'S', 2, 0x2B, 0x12, 0x00}, {'S', 2, 0x34, 0xAB, 0x00}, {'I', 1, 0x4A, 0x00, 0x03}, {'S', 2, 0x33, 0x05, 0x00},  // A8
    {'S', 2, 0x34, 0xAC, 0x00}, {'U', 0, 0x00, 0x00, 0x83}, {'S', 2, 0x34, 0xAD, 0x00}, {'S', 2, 0x2B, 0x13, 0x00},  // AC
    {'S', 2, 0x34, 0xAE, 0x00}, {'S', 2, 0x33, 0x04, 0x00}, {'S', 1, 0x3A, 0x00, 0x00}, {'S', 1, 0x3C, 0x00, 0x00},  // B0
    {'S', 2, 0x2B, 0x14, 0x00}, {'S', 2, 0x34, 0xAF, 0x00}, {'S', 2, 0x34, 0xB0, 0x00}, {'S', 2, 0x34, 0xB1, 0x00},  // B4
    {'S', 2, 0x2B, 0x15, 0x00}, {'S', 1, 0x38, 0x00, 0x00}, {'I', 1, 0x64, 0x00, 0x03}, {'S', 2, 0x33, 0x07, 0x00},  // B8
    {'S', 2, 0x37, 0x12, 0x00}, {'S', 2, 0x37, 0x16, 0x00}, {'S', 2, 0x37, 0x1A, 0x00}, {'S', 2, 0x2B, 0x16, 0x00},  // BC
    {'I', 1, 0x4A, 0x00, 0x0F}, {'I', 1, 0x4A, 0x00, 0x0E}, {'I', 1, 0x4A, 0x00, 0x12}, {'I', 1, 0x4A, 0x00, 0x19},  // C0
    {'I', 1, 0x4A, 0x00, 0x13}, {'I', 1, 0x4A, 0x00, 0x1A}, {'S', 2, 0x4A, 0x51, 0x00}, {'I', 1, 0x4D, 0x00, 0x1C},  // C4
    {'I', 1, 0x51, 0x00, 0x0F}, {'I', 1, 0x51, 0x00, 0x0E}, {'I', 1, 0x51, 0x00, 0x12}, {'I', 1, 0x51, 0x00, 0x13},  // C8
    {'I', 1, 0x59, 0x00, 0x0F}, {'I', 1, 0x59, 0x00, 0x0E}, {'I', 1, 0x59, 0x00, 0x12}, {'I', 1, 0x59, 0x00, 0x13},  // CC
    {'I', 1, 0x4F, 0x00, 0x68}, {'I', 1, 0x62, 0x00, 0x19}, {'I', 1, 0x64, 0x00, 0x0F}, {'I', 1, 0x64, 0x00, 0x0E},  // D0
    {'I', 1, 0x64, 0x00, 0x12}, {'I', 1, 0x64, 0x00, 0x19}, {'I', 1, 0x64, 0x00, 0x13}, {'S', 2, 0x33, 0x09, 0x00},  // D4
    {'I', 1, 0x64, 0x00, 0x21}, {'I', 1, 0x6F, 0x00, 0x0F}, {'I', 1, 0x6F, 0x00, 0x0E}, {'I', 1, 0x6F, 0x00, 0x12},  // D8
    {'I', 1, 0x6F, 0x00, 0x13}, {'I', 1, 0x76, 0x00, 0x0E}, {'S', 2, 0x6D, 0x57, 0x00}, {'S', 2, 0x6B, 0x6B, 0x00},  // DC
    {'I', 1, 0x4A, 0x00, 0x0F}, {'I', 1, 0x4A, 0x00, 0x0E}, {'I', 1, 0x4A, 0x00, 0x12}, {'I', 1, 0x4A, 0x00, 0x19},  // E0
    {'I', 1, 0x4A, 0x00, 0x13}, {'I', 1, 0x4A, 0x00, 0x1A}, {'S', 2, 0x4A, 0x51, 0x00}, {'I', 1, 0x4D, 0x00, 0x1C},  // E4
    {'I', 1, 0x51, 0x00, 0x0F}, {'I', 1, 0x51, 0x00, 0x0E}, {'I', 1, 0x51, 0x00, 0x12}, {'I', 1, 0x51, 0x00, 0x13},  // E8
    {'I', 1, 0x59, 0x00, 0x0F}, {'I', 1, 0x59, 0x00, 0x0E}, {'I', 1, 0x59, 0x00, 0x12}, {'I', 1, 0x59, 0x00, 0x13},  // EC
    {'I', 1, 0x4F, 0x00, 0x68}, {'I', 1, 0x62, 0x00, 0x19}, {'I', 1, 0x64, 0x00, 0x0F}, {'I', 1, 0x64, 0x00, 0x0E},  // F0
    {'I', 1, 0x64, 0x00, 0x12}, {'I', 1, 0x64, 0x00, 0x19}, {'I', 1, 0x64, 0x00, 0x13}, {'S', 2, 0x33, 0x0A, 0x00},  // F4
    {'I', 1, 0x64, 0x00, 0x21}, {'I', 1, 0x6F, 0x00, 0x0F}, {'I', 1, 0x6F, 0x00, 0x0E}, {'I', 1, 0x6F, 0x00, 0x12},  // F8
    {'I', 1, 0x6F, 0x00, 0x13}, {'I', 1, 0x76, 0x00, 0x0E}, {'S', 2, 0x6D, 0x57, 0x00}, {'I', 1, 0x76, 0x00, 0x13},  // FC
};

// Characters from U+0100 on, in runs of neighbouring characters whose
// inline codes (big-endian numbers) step by a constant. Classes as above,
// and: 'P' adds its code to the last extra byte; 'Z' has inline bytes,
// optional extra bytes and a 2-bit code of its own. Surrogates are not
// listed (see CodeOf).
struct ExtCodeRun {
  char16_t first;
  uint16_t count;
  char cls;
  uint8_t inline_len;
  uint8_t extra_len;
  uint8_t two_bit;
  uint32_t inline_code;
  int32_t step;
  uint16_t extra;
};
constexpr ExtCodeRun kExtCodeRuns[] = {
#include "jet/write/index_codes_ext.inc"
};

// A character's codes, whatever table they come from.
struct CharCode {
  char cls = 'X';
  uint8_t inline_len = 0;
  uint8_t inline_bytes[4] = {};
  uint8_t extra_len = 0;
  uint8_t extra_bytes[2] = {};  // extra bytes (I, Z), the unprintable byte (U), the modifier (P)
  uint8_t two_bit = 0;          // Z
};

CharCode CodeOf(char16_t ch) {
  CharCode c;
  if (ch <= 0xFF) {
    const TextCode& t = kLatin1Codes[ch];
    c.cls = t.cls;
    c.inline_len = t.inline_count;
    c.inline_bytes[0] = t.inline0;
    c.inline_bytes[1] = t.inline1;
    if (t.cls == 'I' || t.cls == 'U') {
      c.extra_len = 1;
      c.extra_bytes[0] = t.extra;
    }
    return c;
  }
  if (ch >= 0xD800 && ch <= 0xDFFF) {
    // Surrogates: two inline bytes computed from the code unit, extra 3F.
    uint32_t index;
    if (ch < 0xDC00) {
      index = ch - 10238u;
    } else {
      const uint32_t in_block = (ch - 0xDC00u) % 1024;
      index = ch - (in_block < 8 ? 9992u : in_block < 262 ? 9990u : in_block < 516 ? 9988u : in_block < 770 ? 9986u : 9984u);
    }
    c.cls = 'I';
    c.inline_len = 2;
    c.inline_bytes[0] = uint8_t(index >> 8);
    c.inline_bytes[1] = uint8_t(index);
    c.extra_len = 1;
    c.extra_bytes[0] = 0x3F;
    return c;
  }
  auto it = std::upper_bound(std::begin(kExtCodeRuns), std::end(kExtCodeRuns), ch,
                             [](char16_t v, const ExtCodeRun& r) { return v < r.first; });
  if (it == std::begin(kExtCodeRuns)) return c;
  const ExtCodeRun& r = *std::prev(it);
  if (uint32_t(ch) >= uint32_t(r.first) + r.count) return c;  // not reached: the runs cover every character
  const uint32_t code = r.inline_code + uint32_t(int64_t(r.step) * (ch - r.first));
  c.cls = r.cls;
  c.inline_len = r.inline_len;
  for (int i = 0; i < r.inline_len; ++i) c.inline_bytes[i] = uint8_t(code >> (8 * (r.inline_len - 1 - i)));
  c.extra_len = r.extra_len;
  for (int i = 0; i < r.extra_len; ++i) c.extra_bytes[i] = uint8_t(r.extra >> (8 * (r.extra_len - 1 - i)));
  c.two_bit = r.two_bit;
  return c;
}

}  // namespace

void AppendNullKey(std::string& key, bool ascending) { key.push_back(char(ascending ? 0x00 : 0xFF)); }

void AppendBooleanKey(std::string& key, bool value, bool ascending) {
  key.push_back(char(ascending ? kAscFlag : kDescFlag));
  uint8_t b = value ? 0x00 : 0xFF;
  key.push_back(char(ascending ? b : uint8_t(~b)));
}

void AppendByteKey(std::string& key, uint8_t value, bool ascending) {
  key.push_back(char(ascending ? kAscFlag : kDescFlag));
  key.push_back(char(ascending ? value : uint8_t(~value)));
}

void AppendIntegerKey(std::string& key, int16_t value, bool ascending) {
  AppendSignFlipped(key, uint16_t(value), 2, ascending);
}

void AppendLongKey(std::string& key, int32_t value, bool ascending) {
  AppendSignFlipped(key, uint32_t(value), 4, ascending);
}

void AppendCurrencyKey(std::string& key, int64_t scaled, bool ascending) {
  AppendSignFlipped(key, uint64_t(scaled), 8, ascending);
}

void AppendSingleKey(std::string& key, float value, bool ascending) {
  AppendFloatBits(key, std::bit_cast<uint32_t>(value), 4, ascending);
}

void AppendDoubleKey(std::string& key, double value, bool ascending) {
  AppendFloatBits(key, std::bit_cast<uint64_t>(value), 8, ascending);
}

void AppendGuidKey(std::string& key, const uint8_t* stored, bool ascending) {
  // Storage keeps the first three groups little-endian; keys use the
  // textual (big-endian) order.
  const uint8_t text_order[16] = {stored[3],  stored[2],  stored[1],  stored[0],  stored[5],  stored[4],
                                  stored[7],  stored[6],  stored[8],  stored[9],  stored[10], stored[11],
                                  stored[12], stored[13], stored[14], stored[15]};
  AppendSegmented(key, text_order, 16, ascending);
}

void AppendBinaryKey(std::string& key, std::string_view bytes, bool ascending) {
  AppendSegmented(key, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ascending);
}

void AppendDecimalKey(std::string& key, const uint8_t* stored, bool ascending) {
  key.push_back(char(ascending ? kAscFlag : kDescFlag));
  const bool negative = (stored[0] & 0x80) != 0;
  uint8_t body[17];
  // Each stored word is little-endian; the key wants the magnitude big-endian.
  for (int w = 0; w < 4; ++w) {
    uint32_t word = Get32(stored + 1 + 4 * w);
    body[1 + 4 * w] = uint8_t(word >> 24);
    body[2 + 4 * w] = uint8_t(word >> 16);
    body[3 + 4 * w] = uint8_t(word >> 8);
    body[4 + 4 * w] = uint8_t(word);
  }
  // Ascending complements negative magnitudes, descending positive ones (so
  // descending order is only right within one sign, as in Jet).
  const bool complement = ascending ? negative : !negative;
  for (int i = 1; i < 17; ++i) {
    if (complement) body[i] = uint8_t(~body[i]);
  }
  body[0] = negative ? 0x00 : 0xFF;
  key.append(reinterpret_cast<const char*>(body), 17);
}

// MAIN collects the inline bytes. EXTRA holds the extra bytes of each
// character that has them at the position of its base letter (02 fills the
// gaps); a 'P' character adds its code to the last EXTRA byte. UNPRINT holds
// a 4-byte record per unprintable character: big-endian 0x8000 | (7 + 4 p),
// p its position (counted in inline characters, or through EXTRA once that
// exists), then 06 and the character's own byte. The 2-bit codes of 'Z'
// characters go three to a byte (80 | a<<4 | b<<2 | c), trailing 3s
// dropped, followed by FF 02 80 FF 80.
//
//   MAIN 01 [EXTRA] [01 01 [CODES FF 02 80 FF 80 [FF]] [01 UNPRINT]] 00
Status AppendTextKey(std::string& key, std::u16string_view text, bool ascending) {
  if (text.size() > 255) text = text.substr(0, 255);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);

  std::string main_bytes, extra, unprint, two_bit;
  bool extra_started = false;
  uint32_t extra_chars = 0;   // characters EXTRA accounts for
  uint32_t extra_prefix = 0;  // 1 when EXTRA starts with a modifier
  uint32_t inline_chars = 0;
  for (char16_t ch : text) {
    const CharCode code = CodeOf(ch);
    const uint32_t position = inline_chars;
    if (code.inline_len > 0) {
      main_bytes.append(reinterpret_cast<const char*>(code.inline_bytes), code.inline_len);
      ++inline_chars;
    }
    if (code.cls == 'S' || code.cls == 'X') continue;
    const bool has_extra = (code.cls == 'I' || code.cls == 'Z') && code.extra_len > 0;
    if (has_extra || (code.cls == 'P' && code.extra_bytes[0] != 0)) {
      extra_started = true;
      if (extra_chars < position) {
        extra.append(position - extra_chars, char(0x02));
        extra_chars = position;
      }
      if (has_extra) {
        extra.append(reinterpret_cast<const char*>(code.extra_bytes), code.extra_len);
        ++extra_chars;
      } else if (!extra.empty()) {
        extra.back() = char(uint8_t(extra.back()) + code.extra_bytes[0]);
      } else {
        extra.push_back(char(code.extra_bytes[0]));
        extra_prefix = 1;
      }
    }
    if (code.cls == 'U') {
      uint32_t p = position;
      if (extra_started) p = uint32_t(extra.size()) + (position - extra_chars) - extra_prefix;
      uint16_t pos = uint16_t(0x8000 | (7 + 4 * p));
      unprint.push_back(char(pos >> 8));
      unprint.push_back(char(pos & 0xFF));
      unprint.push_back(char(0x06));
      unprint.push_back(char(code.extra_bytes[0]));
    }
    if (code.cls == 'Z') two_bit.push_back(char(code.two_bit));
  }
  while (!extra.empty() && uint8_t(extra.back()) <= 0x02) extra.pop_back();

  std::string body = main_bytes;
  body.push_back(char(0x01));
  body += extra;
  if (!unprint.empty() || !two_bit.empty()) {
    body.append("\x01\x01", 2);
    if (!two_bit.empty()) {
      while (!two_bit.empty() && two_bit.back() == 3) two_bit.pop_back();
      for (size_t i = 0; i < two_bit.size(); i += 3) {
        uint8_t b = 0x80;
        for (size_t k = 0; k < 3 && i + k < two_bit.size(); ++k) b = uint8_t(b | (two_bit[i + k] << ((2 - k) * 2)));
        body.push_back(char(b));
      }
      body.append("\xFF\x02\x80\xFF\x80", 5);
      if (!unprint.empty()) body.push_back(char(0xFF));
    }
    if (!unprint.empty()) {
      body.push_back(char(0x01));
      body += unprint;
    }
  }
  body.push_back(char(0x00));
  if (ascending) {
    key.push_back(char(kAscFlag));
    key += body;
  } else {
    key.push_back(char(kDescFlag));
    for (char c : body) key.push_back(char(~uint8_t(c)));
    key.push_back(char(0x00));
  }
  return {};
}

Status AppendStoredValueKey(std::string& key, ColumnType type, bool present, std::string_view stored, bool ascending) {
  if (type == ColumnType::kBoolean) {
    AppendBooleanKey(key, present && !stored.empty() && stored[0] != 0, ascending);
    return {};
  }
  if (!present) {
    AppendNullKey(key, ascending);
    return {};
  }
  const auto* p = reinterpret_cast<const uint8_t*>(stored.data());
  size_t fixed = 0;
  switch (type) {
    case ColumnType::kByte: fixed = 1; break;
    case ColumnType::kInteger: fixed = 2; break;
    case ColumnType::kLong:
    case ColumnType::kSingle: fixed = 4; break;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime: fixed = 8; break;
    case ColumnType::kGuid: fixed = 16; break;
    case ColumnType::kDecimal: fixed = 17; break;
    default: break;
  }
  if (fixed != 0 && stored.size() != fixed) {
    return Status::Error(kErrFail, "Index value of type " + std::to_string(int(type)) + " has " +
                                       std::to_string(stored.size()) + " bytes, expected " +
                                       std::to_string(fixed) + ".");
  }
  switch (type) {
    case ColumnType::kByte: AppendByteKey(key, p[0], ascending); return {};
    case ColumnType::kInteger: AppendIntegerKey(key, int16_t(Get16(p)), ascending); return {};
    case ColumnType::kLong: AppendLongKey(key, int32_t(Get32(p)), ascending); return {};
    case ColumnType::kCurrency: AppendCurrencyKey(key, int64_t(Get64(p)), ascending); return {};
    case ColumnType::kSingle: AppendSingleKey(key, GetFloat(p), ascending); return {};
    case ColumnType::kDouble:
    case ColumnType::kDateTime: AppendDoubleKey(key, GetDouble(p), ascending); return {};
    case ColumnType::kGuid: AppendGuidKey(key, p, ascending); return {};
    case ColumnType::kDecimal: AppendDecimalKey(key, p, ascending); return {};
    case ColumnType::kBinary: AppendBinaryKey(key, stored, ascending); return {};
    case ColumnType::kText:
    case ColumnType::kMemo: {
      if (stored.size() % 2 != 0) return Status::Error(kErrFail, "Text index value has an odd byte length.");
      std::u16string text(stored.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(Get16(p + 2 * i));
      return AppendTextKey(key, text, ascending);
    }
    default:
      return Status::Error(kErrFail, "Columns of type " + std::to_string(int(type)) + " cannot be indexed.");
  }
}

}  // namespace quillory::jet
