/*
 * Checks ScramblePassword from outside, mainly by applying it twice and comparing with the input.
 * Single bytes are tried completely; longer strings come from random generators with fixed seeds,
 * so a failure shows up again on the next run. EncodeUtf8 builds the multi-byte input for the last
 * test.
 */
#include "tasks/scramble.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <random>
#include <string>

namespace quillory {
namespace {

bool IsValidUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

// Expects a code point up to 0x10FFFF that is no surrogate; it checks neither. U+20AC, for
// example, becomes E2 82 AC.
std::string EncodeUtf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(ScramblePassword, EmptyStaysEmpty) { EXPECT_EQ(ScramblePassword(""), ""); }

TEST(ScramblePassword, EveryByteComesBack) {
  // From 0x80 up, a single byte is a stray or cut-short sequence and comes back unchanged from the
  // first call already.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string scrambled = ScramblePassword(one);
    ASSERT_EQ(scrambled.size(), 1u) << b;
    EXPECT_EQ(ScramblePassword(scrambled), one) << b;
  }
}

TEST(ScramblePassword, PrintableAsciiStaysSafeForTheFiles) {
  std::string all;
  for (int b = 0x20; b <= 0x7E; ++b) all += static_cast<char>(b);
  const std::string scrambled = ScramblePassword(all);
  ASSERT_EQ(scrambled.size(), all.size());
  int unchanged = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char c = scrambled[i];
    EXPECT_TRUE(c != '\r' && c != '\n' && c != ',' && c != ';' && c != '"' && c != ' ' && c != '\0')
        << "input " << all[i] << " gave code " << static_cast<int>(static_cast<unsigned char>(c));
    if (c == all[i]) ++unchanged;
  }
  // The one is "~", the last of the list, which has no partner; "!" for example becomes "Q".
  EXPECT_LE(unchanged, 1);  // hides the text, one character may stay
  EXPECT_EQ(ScramblePassword(scrambled), all);
}

TEST(ScramblePassword, ArbitraryBytesComeBack) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 5000; ++n) {
    std::string s(static_cast<std::size_t>(length(rng)), '\0');
    for (char& c : s) c = static_cast<char>(byte(rng));
    ASSERT_EQ(ScramblePassword(ScramblePassword(s)), s);
  }
  // Cut-short and stray sequences next to good ones.
  for (const std::string s : {"\xC3", "\xE2\x82", "a\xE2\x82" "b", "\x80\x80\xC3\xA9", "\xF0\x9F\x98", "\xC0\xAF\xFF"}) {
    // In "\x80\x80\xC3\xA9" the two stray bytes stay and only the final byte of the pair changes,
    // from A9 to BC.
    EXPECT_EQ(ScramblePassword(ScramblePassword(s)), s);
  }
}

TEST(ScramblePassword, Utf8StaysValidAndComesBack) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> plane(0, 3);
  std::uniform_int_distribution<int> length(1, 16);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    for (int k = length(rng); k > 0; --k) {
      char32_t c = 0;
      // Each case stands for one UTF-8 length, from one to four bytes. A single draw over all code
      // points would give four-byte characters nearly every time.
      switch (plane(rng)) {
        case 0: c = std::uniform_int_distribution<char32_t>(0x20, 0x7E)(rng); break;
        case 1: c = std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(rng); break;
        case 2:
          c = std::uniform_int_distribution<char32_t>(0x800, 0xFFFF)(rng);
          // Surrogates have no UTF-8 form, so they are replaced by the first code point after
          // their range.
          if (c >= 0xD800 && c <= 0xDFFF) c = 0xE000;
          break;
        default: c = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng); break;
      }
      s += EncodeUtf8(c);
    }
    const std::string scrambled = ScramblePassword(s);
    ASSERT_TRUE(IsValidUtf8(scrambled)) << s;
    ASSERT_EQ(scrambled.size(), s.size());
    ASSERT_EQ(ScramblePassword(scrambled), s);
  }
  const std::string word = "Pässwörd€😀";
  // A routine that changes nothing would pass the round trips above, so this asks for a real
  // change.
  EXPECT_NE(ScramblePassword(word), word);
}

}  // namespace
}  // namespace quillory
