#include "tasks/scramble.h"

#include <array>
#include <cstdint>

namespace quillory {
namespace {

// The mapping works byte by byte and every rule below pairs bytes, so
// applying it twice gives back the input.
//
// 1. The four printable characters that the program's files give a meaning
//    to (blank, double quote, comma, semicolon) swap with the four ASCII
//    separator codes 0x1F, 0x1E, 0x1C, 0x1D. Nobody types those codes, they
//    are valid single-byte UTF-8, and they are neither CR nor LF.
// 2. The remaining 91 printable characters 0x21..0x7E, in code order,
//    form the list L. L[i] and L[(i + 45) % 90] swap for i < 90; the last,
//    '~', stays itself.
// 3. In a well-formed UTF-8 sequence of two to four bytes, the final
//    continuation byte is XORed with kContinuationKey. That key only touches
//    the low six bits, so the byte stays a continuation byte: the sequence
//    keeps its length, the character stays inside the same block of 64, and
//    UTF-8 that was valid stays valid (the range limits that UTF-8 puts on
//    a sequence concern its second byte, never a final byte after it).
// 4. Every other byte (other control codes, DEL, stray bytes of broken
//    UTF-8) stays as it is.

constexpr std::uint8_t kContinuationKey = 0x15;

struct AsciiTable {
  std::array<std::uint8_t, 128> map{};
};

constexpr AsciiTable MakeAsciiTable() {
  AsciiTable t;
  for (int b = 0; b < 128; ++b) t.map[b] = static_cast<std::uint8_t>(b);
  constexpr std::uint8_t kSpecial[4][2] = {{' ', 0x1F}, {'"', 0x1E}, {',', 0x1C}, {';', 0x1D}};
  for (const auto& pair : kSpecial) {
    t.map[pair[0]] = pair[1];
    t.map[pair[1]] = pair[0];
  }
  std::array<std::uint8_t, 91> list{};
  int n = 0;
  for (int b = 0x21; b <= 0x7E; ++b) {
    if (b == '"' || b == ',' || b == ';') continue;
    list[n++] = static_cast<std::uint8_t>(b);
  }
  for (int i = 0; i < 90; ++i) t.map[list[i]] = list[(i + 45) % 90];
  return t;
}

constexpr AsciiTable kAscii = MakeAsciiTable();

bool IsContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the sequence a lead byte announces; 0 for a byte that cannot
// start a multi-byte sequence.
std::size_t SequenceLength(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string ScramblePassword(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    if (b < 0x80) {
      out[i] = static_cast<char>(kAscii.map[b]);
      ++i;
      continue;
    }
    const std::size_t len = SequenceLength(b);
    std::size_t k = 1;
    while (len != 0 && k < len && i + k < out.size() &&
           IsContinuation(static_cast<std::uint8_t>(out[i + k]))) {
      ++k;
    }
    if (len != 0 && k == len) {
      out[i + len - 1] = static_cast<char>(static_cast<std::uint8_t>(out[i + len - 1]) ^ kContinuationKey);
      i += len;
    } else {
      // A stray or cut-short sequence: leave its bytes alone and resume at
      // the first byte that is not part of it. Only continuation bytes were
      // skipped, and those are never changed, so a second pass sees the same
      // boundaries.
      i += k;
    }
  }
  return out;
}

}  // namespace quillory
