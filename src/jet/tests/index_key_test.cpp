/*
 * Checks the byte strings under which column values are stored in an index, for text, numbers,
 * GUIDs, binary data and NULL, in both sort directions. The first tests compare single keys with
 * expected bytes written as hex. The last one reads Access database files, walks their index
 * trees, fetches the row behind each leaf entry and rebuilds its key from the stored column
 * values. A wrong rule therefore shows either as a hex difference in a small case or as a mismatch
 * with a real entry.
 */
#include "jet/write/index_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "jet/tests/mdb_walk.h"
#include "jet/tests/test_files.h"

namespace quillory::jet {
namespace {

std::string Hex(std::string_view s) {
  std::string out;
  char buf[4];
  // The loop variable must be unsigned: a signed char of 0x80 or more would be widened to a
  // negative int and print as FFFFFF80 instead of 80.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  // Removes the last separator. The check is needed because pop_back on an empty string is
  // undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// Handles sequences of one to three bytes and reads the continuation bytes without checking them,
// so the input must be well-formed UTF-8 without characters beyond U+FFFF.
std::u16string U16(const char* utf8) {
  // Test strings are Latin-1 plus a few Windows-1252 extras: decode UTF-8.
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    if (*p < 0x80) {
      out.push_back(*p++);
    } else if ((*p & 0xE0) == 0xC0) {
      // C3 84 gives (3 << 6) | 4 = 0xC4.
      out.push_back(char16_t(((p[0] & 0x1F) << 6) | (p[1] & 0x3F)));
      p += 2;
    } else {
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      out.push_back(char16_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
      p += 3;
    }
  }
  return out;
}

std::string Text(const char* utf8, bool asc) {
  std::string key;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_TRUE(AppendTextKey(key, U16(utf8), asc).ok());
  return Hex(key);
}

TEST(IndexKey, TextMatchesGeneralSortOrder) {
  // Case and trailing spaces leave no trace in the key: abc, ABC and abc with two spaces give the
  // same bytes. Sharp s is keyed like ss (6B 6B). An accented letter keeps the weight of its base
  // letter, and the accent goes into the EXTRA part after the first 01.
  struct Case {
    const char* text;
    // 7F opens an ascending key, then come the letter weights, 01 and a final 00. Hyphen and
    // apostrophe have no weight among the letters; they are listed at the end with their position,
    // four per character: index 1 gives 80 0B, index 2 gives 80 0F.
    const char* asc;
    // Descending keys start with 80 and hold the complement of the ascending bytes, including the
    // final 00 as FF, followed by a plain 00: 4A 01 00 becomes B5 FE FF 00.
    const char* desc;  // nullptr: not checked
  } cases[] = {
      {"Table1", "7F 6D 4A 4C 5E 51 38 01 00", "80 92 B5 B3 A1 AE C7 FE FF 00"},
      {"abc", "7F 4A 4C 4D 01 00", "80 B5 B3 B2 FE FF 00"},
      {"ABC", "7F 4A 4C 4D 01 00", "80 B5 B3 B2 FE FF 00"},
      {"abc  ", "7F 4A 4C 4D 01 00", "80 B5 B3 B2 FE FF 00"},
      {"\xC3\x84rger", "7F 4A 69 55 51 69 01 13 00", "80 B5 96 AA AE 96 FE EC FF 00"},
      {"Stra\xC3\x9F" "e", "7F 6B 6D 69 4A 6B 6B 51 01 00", "80 94 92 96 B5 94 94 AE FE FF 00"},
      {"co-op", "7F 4D 64 64 66 01 01 01 01 80 0F 06 82 00", "80 B2 9B 9B 99 FE FE FE FE 7F F0 F9 7D FF 00"},
      {"O'Brien", "7F 64 4C 69 59 51 62 01 01 01 01 80 0B 06 80 00", nullptr},
      {"", "7F 01 00", "80 FE FF 00"},
      {"MSysACEs", "7F 60 6B 76 6B 4A 4D 51 6B 01 00", nullptr},
      // An accent after plain letters pads EXTRA with 02 up to its letter.
      {"ab\xC3\xA9", "7F 4A 4C 51 01 02 02 0E 00", nullptr},
      // Windows-1252 extras above U+00FF.
      {"\xE2\x82\xAC", "7F 35 A1 01 00", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.text, true), c.asc) << c.text;
    if (c.desc) {
      EXPECT_EQ(Text(c.text, false), c.desc) << c.text;
    }
  }
}

TEST(IndexKey, TextKeepsOnly255Characters) {
  std::u16string a(300, u'a'), b(255, u'a');
  // Index 280 lies past the limit, so the b must have no effect and the key must equal that of 255
  // times a.
  a[280] = u'b';
  std::string ka, kb;
  ASSERT_TRUE(AppendTextKey(ka, a, true).ok());
  ASSERT_TRUE(AppendTextKey(kb, b, true).ok());
  EXPECT_EQ(ka, kb);
}

// Characters above U+00FF: keys worked out by hand from the code list of
// each character (class, inline bytes, extra bytes / modifier / 2-bit code).
TEST(IndexKey, TextAboveLatin1) {
  struct Case {
    const char* name;
    // Given as UTF-16 directly, since U16 cannot produce the surrogate pair of the last case. That
    // pair is keyed as two separate units, with two inline bytes and one extra byte 3F apiece.
    std::u16string text;
    // The 2-bit codes fill a byte from the top, below the leading bits 10. Codes 2, 3, 2 give 10
    // 10 11 10 = AE, and a single 2 gives 10 10 00 00 = A0. A single 3 is dropped, so no such byte
    // appears.
    const char* asc;
  } cases[] = {
      {"Polish: I with an extra byte", u"\u0105", "7F 4A 01 1B 00"},
      {"extra at its letter", u"\u0141za", "7F 5E 78 4A 01 1F 00"},
      {"Cyrillic: two inline bytes", u"\u0434\u0430", "7F 79 33 79 2F 01 00"},
      {"CJK", u"\u4E2D\u6587", "7F 9F 3D B6 F6 01 00"},
      {"private use", u"\uE000", "7F E6 02 01 00"},
      {"ignored character", u"a\uFEFFb", "7F 4A 4C 01 00"},
      // A combining accent adds to the extra byte of its letter: e + U+0301
      // gives the key of e-acute; at the start it opens EXTRA itself.
      {"modifier after a letter", u"e\u0301", "7F 51 01 0E 00"},
      {"modifier first", u"\u0301a", "7F 4A 01 0C 00"},
      // 2-bit codes: three to a byte behind 80, trailing 3s dropped.
      {"2-bit code 3 only", u"\u3042", "7F 7F 02 01 01 01 FF 02 80 FF 80 00"},
      {"2-bit code 2", u"\u3041", "7F 7F 02 01 01 01 A0 FF 02 80 FF 80 00"},
      {"three 2-bit codes", u"\u3041\u3042\u3043", "7F 7F 02 7F 02 7F 03 01 01 01 AE FF 02 80 FF 80 00"},
      {"2-bit codes and unprintable", u"\u3041-",
       "7F 7F 02 01 01 01 A0 FF 02 80 FF 80 FF 01 80 0B 06 82 00"},
      // Two extra bytes move the position of a later unprintable character.
      {"long extra then unprintable", u"\u01C4-", "7F 4F 78 01 02 14 01 01 01 80 0F 06 82 00"},
      {"surrogate pair", u"\U0001F600", "7F B0 3F B6 FC 01 3F 3F 00"},
  };
  for (const Case& c : cases) {
    std::string key;
    ASSERT_TRUE(AppendTextKey(key, c.text, true).ok()) << c.name;
    EXPECT_EQ(Hex(key), c.asc) << c.name;
  }
  std::string desc;
  ASSERT_TRUE(AppendTextKey(desc, u"\u0105", false).ok());
  EXPECT_EQ(Hex(desc), "80 B5 FE E4 FF 00");
  // Every code unit has a code.
  std::u16string all;
  // The counter is 32 bits wide because a char16_t would wrap from 0xFFFF to 0 and the loop would
  // not end. Lone surrogates are included.
  for (uint32_t c = 0x100; c <= 0xFFFF; ++c) all.push_back(char16_t(c));
  // Pieces of 255, because a longer text is cut there and the characters after it would go
  // untested.
  for (size_t i = 0; i < all.size(); i += 255) {
    std::string key;
    EXPECT_TRUE(AppendTextKey(key, std::u16string_view(all).substr(i, 255), true).ok());
  }
}

TEST(IndexKey, NumbersAndOtherTypes) {
  // Gives each case an empty key to append to and returns the result as hex.
  auto k = [](auto append) {
    std::string key;
    append(key);
    return Hex(key);
  };
  // In the key the first eight bytes are reordered as one group of four and two of two, each
  // reversed: 24 17 9C 3D becomes 3D 9C 17 24. The other eight keep their order. 09 follows the
  // first half and 08 the second; descending turns the 08 into F7 but leaves the 09 as it is.
  const uint8_t guid[16] = {0x24, 0x17, 0x9C, 0x3D, 0xE2, 0x11, 0x8F, 0x0B,
                            0x6B, 0x0D, 0x54, 0x9B, 0x6F, 0x03, 0x67, 0x5A};
  // Decimal 12.5 at scale 1: magnitude 125 in the last word.
  uint8_t dec[17] = {};
  // Index 13 is the low byte of the last four-byte word; in the key that word is reversed, so 7D
  // ends up last.
  dec[13] = 0x7D;
  uint8_t neg[17] = {};
  std::memcpy(neg, dec, 17);
  // Byte 0 carries the sign. A negative value gets 00 in place of FF and a complemented magnitude,
  // so it sorts before the positive ones.
  neg[0] = 0x80;
  struct Case {
    std::string got;
    // Integers are stored high byte first with the sign bit flipped: 1000 gives 80 00 03 E8 and -1
    // gives 7F FF FF FF, just below 0. Negative floating-point values have every bit inverted:
    // -2.25 is C0 02 and becomes 3F FD. True sorts before False. Binary data goes in groups of
    // eight: 09 means more follows, and the last group is padded with zeros and ends with its
    // length, here 02.
    const char* want;
  } cases[] = {
      {k([](auto& s) { AppendLongKey(s, 0, true); }), "7F 80 00 00 00"},
      {k([](auto& s) { AppendLongKey(s, 0, false); }), "80 7F FF FF FF"},
      {k([](auto& s) { AppendLongKey(s, 1000, true); }), "7F 80 00 03 E8"},
      {k([](auto& s) { AppendLongKey(s, 1000, false); }), "80 7F FF FC 17"},
      {k([](auto& s) { AppendLongKey(s, -1, true); }), "7F 7F FF FF FF"},
      {k([](auto& s) { AppendLongKey(s, -1, false); }), "80 80 00 00 00"},
      {k([](auto& s) { AppendIntegerKey(s, -2, true); }), "7F 7F FE"},
      {k([](auto& s) { AppendByteKey(s, 5, true); }), "7F 05"},
      {k([](auto& s) { AppendByteKey(s, 5, false); }), "80 FA"},
      {k([](auto& s) { AppendCurrencyKey(s, 35000, true); }), "7F 80 00 00 00 00 00 88 B8"},
      {k([](auto& s) { AppendDoubleKey(s, 1.5, true); }), "7F BF F8 00 00 00 00 00 00"},
      {k([](auto& s) { AppendDoubleKey(s, 1.5, false); }), "80 40 07 FF FF FF FF FF FF"},
      {k([](auto& s) { AppendDoubleKey(s, -2.25, true); }), "7F 3F FD FF FF FF FF FF FF"},
      {k([](auto& s) { AppendDoubleKey(s, -2.25, false); }), "80 C0 02 00 00 00 00 00 00"},
      {k([](auto& s) { AppendSingleKey(s, 1.5f, true); }), "7F BF C0 00 00"},
      {k([](auto& s) { AppendBooleanKey(s, true, true); }), "7F 00"},
      {k([](auto& s) { AppendBooleanKey(s, false, true); }), "7F FF"},
      {k([](auto& s) { AppendBooleanKey(s, true, false); }), "80 FF"},
      {k([](auto& s) { AppendBooleanKey(s, false, false); }), "80 00"},
      {k([&](auto& s) { AppendGuidKey(s, guid, true); }),
       "7F 3D 9C 17 24 11 E2 0B 8F 09 6B 0D 54 9B 6F 03 67 5A 08"},
      {k([&](auto& s) { AppendGuidKey(s, guid, false); }),
       "80 C2 63 E8 DB EE 1D F4 70 09 94 F2 AB 64 90 FC 98 A5 F7"},
      {k([&](auto& s) { AppendDecimalKey(s, dec, true); }),
       "7F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7D"},
      {k([&](auto& s) { AppendDecimalKey(s, dec, false); }),
       "80 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 82"},
      {k([&](auto& s) { AppendDecimalKey(s, neg, true); }),
       "7F 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 82"},
      {k([&](auto& s) { AppendDecimalKey(s, neg, false); }),
       "80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7D"},
      {k([](auto& s) { AppendBinaryKey(s, std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10), true); }),
       "7F 01 02 03 04 05 06 07 08 09 09 0A 00 00 00 00 00 00 02"},
      {k([](auto& s) { AppendBinaryKey(s, std::string_view("\x01\x02", 2), false); }),
       "80 FE FD FF FF FF FF FF FF FD"},
      {k([](auto& s) { AppendBinaryKey(s, {}, true); }), "7F"},
      {k([](auto& s) { AppendNullKey(s, true); }), "00"},
      {k([](auto& s) { AppendNullKey(s, false); }), "FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(IndexKey, StoredValueChecksLengthAndType) {
  std::string key;
  // A Long takes four bytes and this value has three.
  EXPECT_FALSE(AppendStoredValueKey(key, ColumnType::kLong, true, "abc", true).ok());
  // OLE columns cannot be part of an index, whatever the value.
  EXPECT_FALSE(AppendStoredValueKey(key, ColumnType::kOle, true, "abc", true).ok());
  // The functions append, so anything left by the earlier calls would show up in the next
  // comparison.
  key.clear();
  EXPECT_TRUE(AppendStoredValueKey(key, ColumnType::kLong, false, {}, false).ok());
  EXPECT_EQ(Hex(key), "FF");
  key.clear();
  EXPECT_TRUE(AppendStoredValueKey(key, ColumnType::kBoolean, false, {}, true).ok());
  EXPECT_EQ(Hex(key), "7F FF");  // a Boolean is never NULL: absent means False
}

// Every entry of every index of a real Access file must be reproduced from
// the row it points at; and the leaf chain must come out sorted.
struct FileCase {
  const char* file;
  size_t entries;  // every entry of every index, system tables included
  size_t indexes;
};

class IndexKeyFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(IndexKeyFile, ReproducesEveryEntry) {
  auto file = testing::MdbFile::Load(testing::FixturePath(std::string("jet4/") + GetParam().file));
  size_t entries = 0, indexes = 0;
  const auto tables = file.Tables();  // system tables included
  for (auto& [name, tdef_page] : tables) {
    TableDef t = file.ParseTdef(tdef_page);
    for (const RealIndex& idx : t.real_indexes) {
      ++indexes;
      auto walk = testing::WalkIndexTree([&](uint32_t n) { return file.page(n); }, idx.root_page, tdef_page);
      for (const testing::LeafEntry& e : walk.entries) {
        std::string_view row = file.Row(e.row);
        std::string key;
        // One key covers all columns of the index: the parts are appended in index order, each
        // with its own direction, so the key is not cleared in between.
        for (const IndexColumn& ic : idx.columns) {
          const ColumnDef* c = t.ColumnByNumber(ic.column_number);
          ASSERT_NE(c, nullptr);
          auto [present, stored] = file.Value(t, row, *c);
          ASSERT_TRUE(AppendStoredValueKey(key, c->type, present, stored, ic.ascending).ok());
        }
        // Comparing hex makes a mismatch readable. The row number is a single byte, hence the
        // cast: it would otherwise print as a character.
        ASSERT_EQ(Hex(key), Hex(e.key)) << name << " page " << e.row.page << " row " << int(e.row.row);
        ++entries;
      }
    }
  }
  // The totals guard against a walk that finds too little: with no entries the loops would compare
  // nothing and the test would still pass.
  EXPECT_EQ(entries, GetParam().entries);
  EXPECT_EQ(indexes, GetParam().indexes);
}

INSTANTIATE_TEST_SUITE_P(AccessFiles, IndexKeyFile,
                         ::testing::Values(FileCase{"index-codes.mdb", 2106, 67}, FileCase{"indexTest.mdb", 249, 21}),
                         [](const auto& info) { std::string n = info.param.file;
                           // gtest allows only letters, digits and underscores in these names, so
                           // the file name cannot be used directly. Names must also be unique:
                           // another file needs its own branch here, since whatever is not
                           // index-codes becomes IndexTest.
                           return n.substr(0, n.find('.')) == "index-codes" ? std::string("IndexCodes") : std::string("IndexTest");
                         });

}  // namespace
}  // namespace quillory::jet
