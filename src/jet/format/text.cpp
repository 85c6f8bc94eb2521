#include "jet/format/text.h"

#include <iconv.h>

#include <string>

namespace quillory::jet {

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

namespace {

// Writes the UTF-8 form of one code point at `o`; returns the end.
inline char* PutUtf8(char* o, uint32_t c) {
  if (c < 0x80) {
    *o++ = char(c);
  } else if (c < 0x800) {
    *o++ = char(0xC0 | (c >> 6));
    *o++ = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = char(0xE0 | (c >> 12));
    *o++ = char(0x80 | ((c >> 6) & 0x3F));
    *o++ = char(0x80 | (c & 0x3F));
  } else {
    *o++ = char(0xF0 | (c >> 18));
    *o++ = char(0x80 | ((c >> 12) & 0x3F));
    *o++ = char(0x80 | ((c >> 6) & 0x3F));
    *o++ = char(0x80 | (c & 0x3F));
  }
  return o;
}

// The UTF-16LE unit at p[i] (and the one after it when it ends a surrogate
// pair), written at `o`; `i` moves past what was read. An unpaired
// surrogate becomes U+FFFD.
inline char* PutUtf16Unit(char* o, const uint8_t* p, size_t n, size_t& i) {
  uint32_t c = p[i] | (p[i + 1] << 8);
  i += 2;
  if (c < 0x80) {
    *o++ = char(c);
    return o;
  }
  if (c >= 0xD800 && c < 0xE000) {
    if (c < 0xDC00 && i + 1 < n) {
      const uint32_t lo = p[i] | (p[i + 1] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        i += 2;
        return PutUtf8(o, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
      }
    }
    c = 0xFFFD;
  }
  return PutUtf8(o, c);
}

}  // namespace

// Both decoders write into a buffer of the longest possible result (a
// UTF-16 unit takes at most 3 bytes of UTF-8, a pair of them 4, a single
// byte of compressed text 2) and cut it to what was written.
std::string Utf16LeToUtf8(const uint8_t* p, size_t n) {
  std::string out(n / 2 * 3, '\0');
  char* const start = out.data();
  char* o = start;
  size_t i = 0;
  while (i + 1 < n) o = PutUtf16Unit(o, p, n, i);
  out.resize(static_cast<size_t>(o - start));
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { c = 0xFFFD; extra = 0; }
    ++i;
    for (int k = 0; k < extra; ++k) {
      if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) { c = 0xFFFD; break; }
      c = (c << 6) | (uint8_t(s[i]) & 0x3F);
      ++i;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    int extra;
    uint32_t c, min;
    if (b < 0x80) { ++i; continue; }
    if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; min = 0x10000; }
    else return false;
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) return false;
      c = (c << 6) | (uint8_t(s[i]) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
  }
  return true;
}

std::string DecodeJet4Text(const uint8_t* p, size_t n) {
  if (n < 2 || p[0] != 0xFF || p[1] != 0xFE) return Utf16LeToUtf8(p, n);
  std::string out(2 * n, '\0');
  char* const start = out.data();
  char* o = start;
  bool compressed = true;
  size_t i = 2;
  while (i < n) {
    if (p[i] == 0) {
      compressed = !compressed;
      ++i;
      continue;
    }
    if (compressed) {
      // A run of single bytes up to the next 00 byte.
      while (i < n && p[i] >= 0x01 && p[i] < 0x80) *o++ = char(p[i++]);
      if (i < n && p[i] >= 0x80) o = PutUtf8(o, p[i++]);
    } else {
      // A run of UTF-16 characters up to the next 00 byte at an even step.
      if (i + 1 >= n) break;
      // The second unit of a surrogate pair is read only when it is there.
      o = PutUtf16Unit(o, p, i + 3 < n ? n : i + 2, i);
    }
  }
  out.resize(static_cast<size_t>(o - start));
  return out;
}

namespace {

const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Cp1252ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

}  // namespace

std::string CodePageToUtf8(const uint8_t* p, size_t n, uint16_t code_page) {
  if (code_page == 0 || code_page == 1252) return Cp1252ToUtf8(p, n);
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
  if (ascii) return std::string(reinterpret_cast<const char*>(p), n);
  std::string from = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == (iconv_t)-1) return Cp1252ToUtf8(p, n);
  std::string out(n * 4 + 4, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
  size_t in_left = n;
  char* o = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (r == size_t(-1)) return Cp1252ToUtf8(p, n);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace quillory::jet
