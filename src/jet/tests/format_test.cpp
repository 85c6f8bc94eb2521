// The file layer: value storage, rows, long values, the header and its
// password, locks held by other processes, and damaged files.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "jet/ado/schema.h"
#include "jet/format/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/database.h"
#include "jet/format/file.h"
#include "jet/format/header.h"
#include "jet/format/index_page.h"
#include "jet/format/long_value.h"
#include "jet/format/page_coding.h"
#include "jet/format/pager.h"
#include "jet/format/row.h"
#include "jet/format/tdef.h"
#include "jet/format/text.h"
#include "jet/format/usage_map.h"
#include "jet/tests/test_files.h"
#include "jet/write/new_database.h"

namespace quillory::jet {
namespace {

using testing::CopyFixture;
using testing::SetJet4Password;
using testing::FixturePath;
using testing::ReadFileBytes;
using testing::TmpPath;
using testing::WriteFileBytes;

// Checks the reading side from the bottom up: single values, rows, long values, catalog data,
// index pages, then whole files that are locked, encrypted or damaged. The lower tests build their
// bytes by hand and call the decoders directly, while the upper ones load a fixture, often alter a
// copy in memory, and read it through Database, GetTable and Scan. Damage tests first use the
// intact database to find the page to alter, then read the altered bytes. In them a failure must
// come back as a Status with kErrFail, neither as a crash nor as fewer rows. Small builders and
// ReadEverything are shared between tests.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// ---------------------------------------------------------------------------
// Values

TEST(ValueTest, OleDatesAsText) {
  struct Case {
    // The whole part picks the day and the size of the fraction picks the time, even for negative
    // numbers: -1.25 is day -1, 29 December, plus a quarter of a day, so 06:00 and not 18:00 of
    // the day before.
    double days;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {-1.25, "1899-12-29 06:00:00"},  // the time runs forward from midnight
      {-0.5, "1899-12-30 12:00:00"},
      {38017.0, "2004-01-31 00:00:00"},
      {38017.0 + 14.0 / 24 + 5.0 / 1440, "2004-01-31 14:05:00"},
      {1.5 / 86400, "1899-12-30 00:00:01.500"},
      {2.9999999999, "1900-01-02 00:00:00"},  // rounds into the next day
      {-693593.0, "0001-01-01 00:00:00"},
      {2958465.999988426, "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatOleDate(c.days), c.text) << c.days;
    // Back to the day number (a time alone on "day -0" reads as day 0).
    if (c.days > -1 && c.days < 0) continue;
    // The split and the rebuilding must undo each other. The tolerance of 1e-8 days is a little
    // under a millisecond, enough for 2.9999999999, which comes back as 3.0 after rounding into
    // the next day.
    DateParts p = SplitOleDate(c.days);
    EXPECT_NEAR(MakeOleDate(p), c.days, 1e-8) << c.text;
  }
}

// Currency is a count of ten-thousandths, so 35000 is 3.5. INT64_MIN has no positive counterpart
// in 64 bits, so the text cannot be made by simply negating the number. In a Decimal the third
// field places the point: 125 with scale 1 is 12.5.
TEST(ValueTest, ExactTextOfCurrencyAndDecimal) {
  EXPECT_EQ(Variant(Currency{35000}).ToText(), "3.5");
  EXPECT_EQ(Variant(Currency{-1}).ToText(), "-0.0001");
  EXPECT_EQ(Variant(Currency{INT64_MIN}).ToText(), "-922337203685477.5808");
  EXPECT_EQ(Variant(Currency{0}).ToText(), "0");
  EXPECT_EQ((Decimal{true, 125, 1, 18}).ToString(), "-12.5");
  EXPECT_EQ((Decimal{false, 5, 4, 18}).ToString(), "0.0005");
  // A zero drops its minus sign but keeps the decimals of its scale.
  EXPECT_EQ((Decimal{true, 0, 2, 18}).ToString(), "0.00");
  // Ten to the 28th minus one needs 94 bits, so the digits must go through 128-bit arithmetic; a
  // 64-bit step anywhere would lose the upper ones.
  unsigned __int128 max28 = 1;
  for (int i = 0; i < 28; ++i) max28 *= 10;
  EXPECT_EQ((Decimal{false, max28 - 1, 0, 28}).ToString(), std::string(28, '9'));
  // The float is printed with the fewest digits that identify it, not as the longer double
  // 0.10000000149.
  EXPECT_EQ(Variant(0.1f).ToText(), "0.1");
  EXPECT_EQ(Variant(true).ToText(), "True");
}

struct DecodeCase {
  const char* what;
  ColumnType type;
  std::vector<uint8_t> bytes;
  std::string expected;  // Variant::ToText
  // Last and with a default, so that only the decimal cases have to give it.
  uint8_t scale = 0;
};

TEST(ValueTest, DecodesStoredBytes) {
  // Each decimal is a sign byte and four 32-bit words, the highest word first but each word
  // little-endian: 0x1D83 and 0x5AB91400 make 32450000000000, which scale 10 turns into
  // 3245.0000000000. Compressed text begins with FF FE and holds one byte per character; a 00 byte
  // switches to UTF-16 and the next one switches back. After a high surrogate, though, the 00 that
  // begins the low half DE00 is text and no switch.
  const DecodeCase cases[] = {
      {"guid: first three groups little-endian", ColumnType::kGuid,
       Bytes({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}),
       "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"decimal: words most significant first", ColumnType::kDecimal,
       Bytes({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x83, 0x1D, 0, 0, 0x00, 0x14, 0xB9, 0x5A}), "3245.0000000000", 10},
      {"negative decimal", ColumnType::kDecimal, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7D, 0, 0, 0}),
       "-12.5", 1},
      {"currency", ColumnType::kCurrency, Bytes({0xB8, 0x88, 0, 0, 0, 0, 0, 0}), "3.5"},
      {"integer", ColumnType::kInteger, Bytes({0xFE, 0xFF}), "-2"},
      {"byte is unsigned", ColumnType::kByte, Bytes({0xFF}), "255"},
      {"compressed text with a switch to UTF-16", ColumnType::kText,
       Bytes({0xFF, 0xFE, 'a', 'b', 0x00, 0xB1, 0x03, 0x00, 'c'}), "ab\xCE\xB1" "c"},
      {"plain UTF-16 with a surrogate pair", ColumnType::kText, Bytes({'a', 0, 0x3D, 0xD8, 0x00, 0xDE}),
       "a\xF0\x9F\x98\x80"},
      {"compressed text with a letter beyond ASCII", ColumnType::kText, Bytes({0xFF, 0xFE, 'a', 0xE9, 'b'}),
       "a\xC3\xA9" "b"},
      {"compressed text with a surrogate pair in its UTF-16 run", ColumnType::kText,
       Bytes({0xFF, 0xFE, 'x', 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 'y'}), "x\xF0\x9F\x98\x80y"},
      {"compressed text ending in half a surrogate pair", ColumnType::kText,
       Bytes({0xFF, 0xFE, 'x', 0x00, 0x3D, 0xD8}), "x\xEF\xBF\xBD"},
      {"an unpaired surrogate in plain UTF-16", ColumnType::kText, Bytes({0x3D, 0xD8, 'a', 0}), "\xEF\xBF\xBD" "a"},
      {"empty text is not null", ColumnType::kText, {}, ""},
  };
  // DecodeValue needs a pager, but the values below lie wholly in their own bytes, so one blank
  // page is enough.
  std::unique_ptr<Pager> pager = std::make_unique<Pager>(NewMemoryFile(std::string(4096, '\0')), 4096);
  for (const DecodeCase& c : cases) {
    ColumnDef col;
    col.type = c.type;
    col.scale = c.scale;
    ColumnData d;
    d.null = false;
    // ColumnData points at the bytes and does not own them, so they must outlive the decoding. An
    // empty vector may give a null pointer here, which is why null is a flag of its own and is not
    // read from the pointer.
    d.data = c.bytes.data();
    d.size = c.bytes.size();
    Variant v;
    ASSERT_TRUE(DecodeValue(*pager, JetVersion::kJet4, 1252, col, d, &v).ok()) << c.what;
    EXPECT_FALSE(v.null()) << c.what;
    EXPECT_EQ(v.ToText(), c.expected) << c.what;
  }
  // Jet 3 text is in the code page.
  ColumnDef col;
  // The same column type is stored differently in Jet 3: one byte per character, without the FF FE
  // prefix. Byte 0x80 is the euro sign in code page 1252. The column names no code page yet, so
  // the one passed in applies.
  col.type = ColumnType::kText;
  auto euro = Bytes({0x80, 'x', 0xE9});
  ColumnData d{false, false, euro.data(), euro.size()};
  Variant v;
  ASSERT_TRUE(DecodeValue(*pager, JetVersion::kJet3, 1252, col, d, &v).ok());
  EXPECT_EQ(v.ToText(), "\xE2\x82\xAC" "x\xC3\xA9");
  // Another code page, from the column (Cyrillic "При").
  col.code_page = 1251;
  auto cyrillic = Bytes({0xCF, 0xF0, 0xE8});
  ColumnData c{false, false, cyrillic.data(), cyrillic.size()};
  // The call still passes 1252; the column's own 1251 must win, or the three bytes would come out
  // as accented Latin letters.
  ASSERT_TRUE(DecodeValue(*pager, JetVersion::kJet3, 1252, col, c, &v).ok());
  EXPECT_EQ(v.ToText(), "\xD0\x9F\xD1\x80\xD0\xB8");
}

// ---------------------------------------------------------------------------
// Rows

ColumnDef VarText(uint16_t number, uint16_t var_index) {
  // The two numbers have different uses: number finds the column's bit in the null mask, var_index
  // its slot among the variable offsets. They differ as soon as fixed columns come before it. The
  // flags leave out kColumnFixed, so the reader takes the offsets.
  ColumnDef c;
  c.type = ColumnType::kText;
  c.number = number;
  c.var_index = var_index;
  c.flags = kColumnUpdatable;
  c.length = 255;
  c.name = "c" + std::to_string(number);
  return c;
}

// Jet 3 keeps row offsets in single bytes, modulo 256. A starts at 1, B at 201, C at 301 and the
// data ends at 351, so the last two are stored as 45 and 95. The jump entry 2 says that 256 is
// added from slot 2 on; without it C would seem to start inside A.
TEST(RowTest, Jet3RowLongerThan256BytesUsesTheJumpTable) {
  TableDef t;
  t.max_columns = 3;
  t.var_columns = 3;
  t.columns = {VarText(0, 0), VarText(1, 1), VarText(2, 2)};
  // u8 count | A(200) B(100) C(50) | EOD | offsets 2,1,0 | jump | count | mask
  std::vector<uint8_t> row;
  row.push_back(3);
  row.insert(row.end(), 200, 'A');
  row.insert(row.end(), 100, 'B');
  row.insert(row.end(), 50, 'C');
  row.push_back(uint8_t(351 % 256));  // EOD
  row.push_back(uint8_t(301 % 256));  // C
  row.push_back(201);                 // B
  row.push_back(1);                   // A
  row.push_back(2);                   // slot 2 is the first at 256 or beyond
  row.push_back(3);                   // variable slots
  // One bit per column, lowest first; a set bit means the column has a value.
  row.push_back(0x07);                // null mask
  ASSERT_EQ(row.size(), 358u);
  std::vector<ColumnData> cols;
  ASSERT_TRUE(CrackRow(t, JetVersion::kJet3, row.data(), row.size(), &cols).ok());
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cols[0].data), cols[0].size), std::string(200, 'A'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cols[1].data), cols[1].size), std::string(100, 'B'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cols[2].data), cols[2].size), std::string(50, 'C'));
}

// A row carries its own column count, so a row older than a column is still readable: the count of
// 3 in the row, not the 4 of the table, limits the mask, and the column numbered 3 reads as null.
// Booleans have no bytes in the row; their mask bit is the value.
TEST(RowTest, Jet4NullsColumnsAddedLaterAndBadOffsets) {
  TableDef t;
  t.max_columns = 4;
  t.var_columns = 2;
  ColumnDef fixed;
  fixed.type = ColumnType::kLong;
  fixed.number = 0;
  fixed.flags = kColumnFixed | kColumnUpdatable;
  ColumnDef boolean;
  boolean.type = ColumnType::kBoolean;
  boolean.number = 1;
  boolean.flags = kColumnFixed | kColumnUpdatable;
  t.columns = {fixed, boolean, VarText(2, 0), VarText(3, 1)};
  // Written when the table had 3 columns: column 3 did not exist yet.
  // u16 count | i32 | "hi" | u16 EOD | u16 off0 | u16 V | mask
  std::vector<uint8_t> row = Bytes({3, 0, 7, 0, 0, 0, 'h', 0, 'i', 0, 10, 0, 6, 0, 1, 0, 0x05});
  std::vector<ColumnData> cols;
  ASSERT_TRUE(CrackRow(t, JetVersion::kJet4, row.data(), row.size(), &cols).ok());
  EXPECT_FALSE(cols[0].null);
  EXPECT_EQ(Get32(cols[0].data), 7u);
  EXPECT_FALSE(cols[1].null);
  EXPECT_FALSE(cols[1].bool_value);  // bit 1 clear: False, never null
  // The end of data, 10, less the start in slot 0, 6, gives four bytes: two UTF-16 letters.
  EXPECT_EQ(cols[2].size, 4u);
  EXPECT_TRUE(cols[3].null);

  row[12] = 0x40;  // variable offset far outside the row
  EXPECT_FALSE(CrackRow(t, JetVersion::kJet4, row.data(), row.size(), &cols).ok());
  row.resize(2);  // a row that cannot hold its null mask
  // A count of 200 columns calls for a mask of 25 bytes, far more than the two bytes left.
  row[0] = 200;
  EXPECT_FALSE(CrackRow(t, JetVersion::kJet4, row.data(), row.size(), &cols).ok());
}

// ---------------------------------------------------------------------------
// Long values, on an in-memory file of Jet 4 pages

// A data page with the given rows (slot 0 first).
std::string DataPage(const std::vector<std::string>& rows) {
  // Rows are packed from the end of the page downwards, and each slot holds only a start, so a
  // row's end is the start of the one before it. A first row of 3000 bytes starts at 1096. The
  // text LVAL stands where a table's page has the number of its owner. The caller must see to it
  // that the rows and their two-byte slots fit beside the 14 header bytes.
  std::string page(4096, '\0');
  auto* p = reinterpret_cast<uint8_t*>(page.data());
  p[0] = kPageData;
  p[1] = 1;
  std::memcpy(p + 4, "LVAL", 4);
  Put16(p + 12, uint16_t(rows.size()));
  uint32_t end = 4096;
  for (size_t i = 0; i < rows.size(); ++i) {
    uint32_t start = end - uint32_t(rows[i].size());
    std::memcpy(p + start, rows[i].data(), rows[i].size());
    Put16(p + 14 + 2 * i, uint16_t(start));
    end = start;
  }
  return page;
}

std::string LvRef(uint32_t head, uint32_t page, uint8_t row) {
  // A reference is 12 bytes: a length whose top bits tell the form, a row pointer, and four bytes
  // left at zero. A length without top bits means a chain. Inline data follows straight after the
  // 12 bytes, and page and row do not matter then.
  std::string r(12, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  Put32(p, head);
  Put32(p + 4, RowRef{page, row}.ToLe());
  return r;
}

std::string ChainPiece(uint32_t next_page, uint8_t next_row, const std::string& data) {
  // The first four bytes point at the next piece and are not part of the value. Zero ends the
  // chain, so page 0 can stand for no next piece.
  std::string r(4, '\0');
  Put32(reinterpret_cast<uint8_t*>(r.data()), next_page ? RowRef{next_page, next_row}.ToLe() : 0);
  return r + data;
}

// Page 2 continues in slot 0 of page 3, which ends the chain. Slot 1 of page 3 points at itself
// and is reached only by the looping case.
TEST(LongValueTest, AllThreeFormsAndBrokenChains) {
  std::string file(4096, '\0');
  file += DataPage({std::string(3000, 'x')});                                               // page 1
  file += DataPage({ChainPiece(3, 0, std::string(4000, 'a'))});                              // page 2
  file += DataPage({ChainPiece(0, 0, std::string(1000, 'b')), ChainPiece(3, 1, "loop")});    // page 3
  Pager pager(NewMemoryFile(file), 4096);
  std::string out;

  std::string inline_ref = LvRef(kLongValueInline | 5, 0, 0) + "hello";
  ASSERT_TRUE(ReadLongValue(pager, JetVersion::kJet4, reinterpret_cast<const uint8_t*>(inline_ref.data()),
                            inline_ref.size(), &out).ok());
  EXPECT_EQ(out, "hello");

  std::string one = LvRef(kLongValueSingleRow | 3000, 1, 0);
  ASSERT_TRUE(ReadLongValue(pager, JetVersion::kJet4, reinterpret_cast<const uint8_t*>(one.data()), one.size(), &out).ok());
  EXPECT_EQ(out, std::string(3000, 'x'));

  // The 5000 bytes are 4000 from page 2 and 1000 from page 3, with the pointers of both pieces
  // left out.
  std::string chain = LvRef(5000, 2, 0);
  ASSERT_TRUE(ReadLongValue(pager, JetVersion::kJet4, reinterpret_cast<const uint8_t*>(chain.data()), chain.size(), &out).ok());
  EXPECT_EQ(out, std::string(4000, 'a') + std::string(1000, 'b'));

  // The self-pointing piece adds four bytes a turn, so after 25000 turns it would reach its stated
  // 100000 bytes: the loop has to be noticed as such, not left to end by length. The short chain
  // offers 5000 of the 6000 bytes it promises, and the single row asks for slot 7 of a page with
  // one slot.
  struct Bad {
    const char* what;
    std::string ref;
  } bad[] = {
      {"inline shorter than its length", LvRef(kLongValueInline | 50, 0, 0) + "short"},
      {"chain ending early", LvRef(6000, 2, 0)},
      {"chain looping on itself", LvRef(100000, 3, 1)},
      {"row beyond the page's slots", LvRef(kLongValueSingleRow | 10, 1, 7)},
      {"page beyond the file", LvRef(kLongValueSingleRow | 10, 900, 0)},
      {"unknown kind", LvRef(0xC0000000u | 10, 1, 0)},
  };
  for (const Bad& b : bad) {
    jet::Status s = ReadLongValue(pager, JetVersion::kJet4, reinterpret_cast<const uint8_t*>(b.ref.data()),
                                  b.ref.size(), &out);
    EXPECT_FALSE(s.ok()) << b.what;
    EXPECT_EQ(s.code(), kErrFail) << b.what;
  }
}

// ---------------------------------------------------------------------------
// Properties and relationships

TEST(CatalogTest, PropertiesOfJet4AndJet3Tables) {
  struct Case {
    const char* fixture;
    const char* table;
    const char* column;  // "" for the table itself
    const char* property;
    const char* text;
  } cases[] = {
      {"jet3/test.mdb", "Table1", "A", "DisplayControl", "109"},
      {"jet3/test.mdb", "Table1", "A", "AllowZeroLength", "False"},
      {"jet3/test.mdb", "Table1", "", "DefaultView", "2"},
      {"jet4/index-codes.mdb", "Table13", "data", "DefaultValue", "GenGUID()"},
      {"jet4/index-codes.mdb", "Table13", "", "ColIsGuid", "data"},
      {"jet4/fixedTextTest.mdb", "users", "i_user_id", "Required", "True"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(FixturePath(c.fixture), "", &db).ok());
    std::shared_ptr<const TableInfo> t;
    ASSERT_TRUE(db->GetTable(c.table, &t).ok());
    // Values come back typed, a number, a flag or a text; comparing their text lets one table of
    // cases cover them all, for Jet 3 and Jet 4 alike.
    const Property* p = t->properties.Find(c.column, c.property);
    ASSERT_NE(p, nullptr) << c.fixture << " " << c.table << "." << c.column << " " << c.property;
    EXPECT_EQ(p->value.ToText(), c.text) << c.property;
  }
}

TEST(CatalogTest, RelationshipsAndForeignKeyIndexes) {
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(FixturePath("jet4/indexTest.mdb"), "", &db).ok());
  std::vector<Relationship> rels;
  ASSERT_TRUE(db->Relationships(&rels).ok());
  // Points into rels, which must stay unchanged while r is in use.
  const Relationship* r = nullptr;
  for (const Relationship& x : rels)
    if (x.name == "Table3Table1") r = &x;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->table, "Table1");
  EXPECT_EQ(r->referenced_table, "Table3");
  EXPECT_EQ(r->columns, std::vector<std::string>{"otherfk2"});
  EXPECT_EQ(r->referenced_columns, std::vector<std::string>{"id"});
  EXPECT_TRUE(r->enforced());
  EXPECT_TRUE(r->cascade_updates());
  EXPECT_FALSE(r->cascade_deletes());

  // The "many" side holds a foreign-key index named like the relationship,
  // paired with the "one" side's index on the referenced table.
  std::shared_ptr<const TableInfo> many, one;
  ASSERT_TRUE(db->GetTable("Table1", &many).ok());
  ASSERT_TRUE(db->GetTable("Table3", &one).ok());
  // A relationship is kept twice: in the relationships table read above, and as a pair of logical
  // indexes, one on each table, which name each other. The checks follow the pair from the many
  // side to the one side and back again.
  const LogicalIndex* fk = nullptr;
  for (const LogicalIndex& l : many->def.logical_indexes)
    if (l.name == "Table3Table1") fk = &l;
  ASSERT_NE(fk, nullptr);
  EXPECT_EQ(fk->kind, IndexKind::kForeignKey);
  EXPECT_EQ(fk->fk_role, kFkReferencing);
  EXPECT_EQ(fk->fk_other_table, one->def.tdef_page);
  EXPECT_TRUE(fk->cascade_updates());
  const LogicalIndex* back = nullptr;
  // The other index is named by its number, not by its position in the list, so it has to be
  // searched for.
  for (const LogicalIndex& l : one->def.logical_indexes)
    if (int32_t(l.number) == fk->fk_other_index) back = &l;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->fk_role, kFkReferenced);
  EXPECT_EQ(back->fk_other_table, many->def.tdef_page);
  // Closes the circle: the partner must lead back to the very index the search started from.
  EXPECT_EQ(int32_t(fk->number), back->fk_other_index);
}

// Damage in a table's property list or in the relationships table is an
// error: passed over, it would lose defaults, required flags and keys.
TEST(CatalogTest, DamagedPropertiesAndRelationshipsAreErrors) {
  struct Case {
    const char* what;
    const char* fixture;
    // The intact database is passed along so that a case can look up where its target lies instead
    // of fixing an offset.
    std::function<void(Database&, std::string&)> damage;  // given the intact database
    std::function<Status(Database&)> read;
    const char* error;
  };
  auto relationships = [](Database& db) {
    std::vector<Relationship> rels;
    return db.Relationships(&rels);
  };
  auto table = [](const char* name) {
    // The inner function keeps a copy of the pointer, not of the text, so the name must be a
    // literal or otherwise outlive the case.
    return [name](Database& db) {
      std::shared_ptr<const TableInfo> t;
      return db.GetTable(name, &t);
    };
  };
  const Case cases[] = {
      {"a table's property list with a broken signature", "jet4/compIndexTest.mdb",
       [](Database& db, std::string& f) {
         const CatalogEntry* e = nullptr;
         for (const CatalogEntry* x : db.TableEntries())
           if (x->name == "Table1") e = x;
         ASSERT_NE(e, nullptr);
         // Every copy of it: Access leaves old ones behind.
         size_t at = f.find(e->lvprop);
         ASSERT_NE(at, std::string::npos) << "the blob lies in one piece in the file";
         // Changing the first byte is enough to spoil the signature. The search goes on one byte
         // further each time, so every copy is hit, whichever of them the catalog points to.
         for (; at != std::string::npos; at = f.find(e->lvprop, at + 1)) f[at] = 'X';
       },
       table("Table1"), "The properties of table 'Table1' cannot be read."},
      {"the relationships table's definition page damaged", "jet4/indexTest.mdb",
       [](Database&, std::string& f) { f[5 * 4096] = char(kPageData); }, relationships,
       "page 5 is not a table definition"},
      {"the relationships table's data page damaged", "jet4/indexTest.mdb",
       [](Database& db, std::string& f) {
         std::shared_ptr<const TableInfo> t;
         ASSERT_TRUE(db.GetTable("MSysRelationships", &t).ok());
         std::vector<uint32_t> pages;
         ASSERT_TRUE(ReadUsageMap(db.pager(), db.version(), t->def.owned_map, &pages).ok());
         ASSERT_FALSE(pages.empty());
         // The first byte of a page is its type. The page keeps its rows, yet must no longer be
         // accepted as a data page.
         f[pages[0] * 4096] = char(kPageTdef);
       },
       relationships, "is not a data page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = ReadFileBytes(FixturePath(c.fixture));
    {
      std::unique_ptr<Database> intact;
      ASSERT_TRUE(Database::OpenFile(NewMemoryFile(file), "", &intact).ok());
      // The same read must work before the damage; otherwise an error afterwards would prove
      // nothing about the byte that was changed.
      ASSERT_TRUE(c.read(*intact).ok());
      c.damage(*intact, file);
      // An ASSERT inside the damage function leaves only that function. Without this line the test
      // would go on with a file that was never damaged.
      if (HasFatalFailure()) return;
    }
    std::unique_ptr<Database> db;
    // Opening still succeeds in these cases: the damage shows when the table or the relationships
    // are read.
    ASSERT_TRUE(Database::OpenFile(NewMemoryFile(file), "", &db).ok());
    Status s = c.read(*db);
    EXPECT_EQ(s.code(), kErrFail);
    EXPECT_NE(s.description().find(c.error), std::string::npos) << s.description();
  }
  // A file without a relationships table has none, and that is no error.
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(FixturePath("jet3/test.mdb"), "", &db).ok());
  std::vector<Relationship> rels;
  EXPECT_TRUE(db->Relationships(&rels).ok());
}

// ---------------------------------------------------------------------------
// Column descriptions (the values of the columns rowset)

TEST(SchemaTest, ColumnDescriptionsFromDefinitionsAndProperties) {
  struct Case {
    const char* name;
    ColumnType type;
    uint8_t flags;
    uint16_t length;
    uint8_t precision, scale;
    const char* default_value;  // DefaultValue property, or null
    bool required;
    // expected
    int data_type;
    int field_type;
    Variant max_length;
    Variant column_default;
    bool autoincrement;
  };
  const Variant null = Variant::MakeNull();
  // Text length is stored in bytes and reported in characters, so 100 bytes of Jet 4 text become
  // 50, while 16 bytes of binary stay 16. Long types report 0, and types with no length report
  // null. The two counters differ from the other long-lived number columns by flag 0x04. The
  // replica column has no DefaultValue property, yet a default of GenGUID() is expected from its
  // flags and type.
  const Case cases[] = {
      {"counter", ColumnType::kLong, 0x07, 4, 0, 0, nullptr, false, 3, 3, null, null, true},
      {"random", ColumnType::kLong, 0x07, 4, 0, 0, "GenUniqueID()", false, 3, 3, null, Variant("GenUniqueID()"), true},
      {"replica", ColumnType::kGuid, 0x43, 16, 0, 0, nullptr, false, 72, 72, null, Variant("GenGUID()"), false},
      {"memo", ColumnType::kMemo, 0x02, 0, 0, 0, nullptr, false, 130, 203, Variant(int32_t(0)), null, false},
      {"text50", ColumnType::kText, 0x02, 100, 0, 0, "\"abc\"", true, 130, 202, Variant(int32_t(50)),
       Variant("\"abc\""), false},
      {"bin16", ColumnType::kBinary, 0x02, 16, 0, 0, nullptr, false, 128, 204, Variant(int32_t(16)), null, false},
      {"ole", ColumnType::kOle, 0x02, 0, 0, 0, nullptr, false, 128, 205, Variant(int32_t(0)), null, false},
      {"money", ColumnType::kDecimal, 0x03, 17, 18, 4, "0", false, 131, 131, null, Variant("0"), false},
      {"flag", ColumnType::kBoolean, 0x03, 1, 0, 0, "No", false, 11, 11, null, Variant("No"), false},
      {"when", ColumnType::kDateTime, 0x03, 8, 0, 0, "Now()", false, 7, 7, null, Variant("Now()"), false},
  };
  TableInfo t;
  t.name = "T";
  PropertyGroup* group = nullptr;
  uint16_t number = 0;
  for (const Case& c : cases) {
    ColumnDef col;
    col.name = c.name;
    col.type = c.type;
    col.flags = c.flags;
    col.length = c.length;
    col.precision = c.precision;
    col.scale = c.scale;
    col.number = number++;
    t.def.columns.push_back(col);
    t.properties.groups.push_back(PropertyGroup{c.name, {}});
    // Taken anew after each push_back, since a growing vector may move its groups and leave an
    // older pointer dangling.
    group = &t.properties.groups.back();
    if (c.default_value) group->properties.push_back(Property{"DefaultValue", 12, true, Variant(c.default_value)});
    group->properties.push_back(Property{"Required", 1, true, Variant(c.required)});
  }
  auto described = DescribeColumns(t, JetVersion::kJet4);
  ASSERT_EQ(described.size(), std::size(cases));
  for (size_t i = 0; i < described.size(); ++i) {
    const Case& c = cases[i];
    const ColumnSchema& d = described[i];
    // Positions count from 1, while the column numbers given above start at 0.
    EXPECT_EQ(d.ordinal_position, int(i) + 1) << c.name;
    EXPECT_EQ(d.data_type, c.data_type) << c.name;
    EXPECT_EQ(d.field_type, c.field_type) << c.name;
    EXPECT_EQ(d.character_maximum_length, c.max_length) << c.name;
    EXPECT_EQ(d.column_default, c.column_default) << c.name;
    // has_default has to agree with the value, including the default that comes from no property.
    EXPECT_EQ(d.has_default, !c.column_default.null()) << c.name;
    EXPECT_EQ(d.is_nullable, !c.required) << c.name;
    EXPECT_EQ(d.autoincrement, c.autoincrement) << c.name;
  }
  // Element 7 is money, the only decimal among the cases and the only one given a precision and a
  // scale.
  EXPECT_EQ(described[7].numeric_precision, Variant(int32_t(18)));
  EXPECT_EQ(described[7].numeric_scale, Variant(int32_t(4)));
}

// ---------------------------------------------------------------------------
// Index pages

// Key of a Long, Integer or Byte value (flag byte, then big-endian with the
// sign bit flipped; descending keys complemented).
std::string IntegerKey(const Variant& v, ColumnType type, bool ascending) {
  // Flipping the sign bit makes plain byte order equal number order: -1 becomes 7FFFFFFF and sorts
  // before 0, which is 80000000. A Long of 5 gives 7F 80 00 00 05 ascending and 80 7F FF FF FA
  // descending. A Byte has no sign and is not flipped. A null is the flag byte alone.
  std::string key;
  if (v.null()) return std::string(1, char(ascending ? 0x00 : 0xFF));
  int64_t x = v.AsInt64();
  size_t size = type == ColumnType::kLong ? 4 : type == ColumnType::kInteger ? 2 : 1;
  uint64_t bits = uint64_t(x);
  if (size > 1) bits ^= uint64_t(1) << (8 * size - 1);
  for (size_t i = 0; i < size; ++i) key += char(uint8_t(bits >> (8 * (size - 1 - i))));
  if (!ascending)
    for (char& c : key) c = char(~c);
  return std::string(1, char(ascending ? 0x7F : 0x80)) + key;
}

// Works from two sides: a scan collects the live rows by page and row number, and each real index
// is then read on its own and held against them. Count, order and targets are checked for all the
// indexes; the key bytes only where a single integer column makes them easy to compute here.
TEST(IndexTest, EveryIndexListsEveryRowInKeyOrder) {
  int checked_keys = 0, indexes = 0;
  for (const char* name : {"jet4/indexTest.mdb", "jet4/compIndexTest.mdb", "jet4/bigIndexTest.mdb",
                           "jet4/index-codes.mdb", "jet4/test2.mdb", "jet4/empty-adox.mdb", "jet3/test.mdb",
                           "jet3/indexTest.mdb"}) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(FixturePath(name), "", &db).ok()) << name;
    for (const CatalogEntry* e : db->TableEntries()) {
      if (e->type != kObjectTable) continue;
      std::shared_ptr<const TableInfo> t;
      ASSERT_TRUE(db->GetTable(e->name, &t).ok());
      // Live rows by row pointer, with their values.
      std::map<std::pair<uint32_t, uint8_t>, std::vector<Variant>> rows;
      auto scan = db->Scan(*t);
      for (;;) {
        bool has_row = false;
        ASSERT_TRUE(scan->Next(&has_row).ok());
        if (!has_row) break;
        std::vector<Variant> values(t->def.columns.size());
        for (size_t i = 0; i < values.size(); ++i) ASSERT_TRUE(scan->Value(i, &values[i]).ok());
        rows[{scan->current().page, scan->current().row}] = std::move(values);
      }
      for (const RealIndex& r : t->def.real_indexes) {
        std::vector<IndexEntry> entries;
        Status s = ReadIndexEntries(db->pager(), db->version(), r, &entries);
        ASSERT_TRUE(s.ok()) << name << " " << e->name << ": " << s.description();
        ++indexes;
        // Index columns refer to column numbers, while the row values are stored by position in
        // the definition, so the numbers are translated first. The order of the index's columns is
        // kept.
        std::vector<size_t> cols;
        for (const IndexColumn& ic : r.columns)
          for (size_t i = 0; i < t->def.columns.size(); ++i)
            if (t->def.columns[i].number == ic.column_number) cols.push_back(i);
        // An index that ignores nulls leaves out a row only if all of its key columns are null.
        // With two key columns, null and 5 still makes an entry, while null and null makes none.
        size_t expected = 0;
        for (const auto& [ref, values] : rows) {
          bool all_null = true;
          for (size_t c : cols) all_null = all_null && values[c].null();
          if (!(r.ignore_nulls() && all_null)) ++expected;
        }
        std::string where = std::string(name) + " " + e->name;
        EXPECT_EQ(entries.size(), expected) << where;
        for (size_t k = 0; k < entries.size(); ++k) {
          const IndexEntry& entry = entries[k];
          auto it = rows.find({entry.row.page, entry.row.row});
          ASSERT_NE(it, rows.end()) << where << ": entry points at no live row";
          if (k > 0) {
            const IndexEntry& prev = entries[k - 1];
            // Equal keys are ordered by page and then by row. The comparison is strict, so the
            // same row listed twice under one key fails here even if the total happens to be
            // right. Strings compare as unsigned bytes, as the keys require.
            bool ordered = prev.key < entry.key ||
                           (prev.key == entry.key && std::make_pair(prev.row.page, prev.row.row) <
                                                         std::make_pair(entry.row.page, entry.row.row));
            EXPECT_TRUE(ordered) << where << " entry " << k;
          }
          if (cols.size() == 1) {
            const ColumnDef& col = t->def.columns[cols[0]];
            if (col.type == ColumnType::kLong || col.type == ColumnType::kInteger || col.type == ColumnType::kByte) {
              EXPECT_EQ(entry.key, IntegerKey(it->second[cols[0]], col.type, r.columns[0].ascending)) << where;
              ++checked_keys;
            }
          }
        }
      }
    }
  }
  // The lower bounds guard against a run that passes because the loops found next to nothing to
  // check.
  EXPECT_GT(indexes, 50);
  EXPECT_GT(checked_keys, 100);
}

// ---------------------------------------------------------------------------
// Opening files: password, locks, missing and damaged files

TEST(OpenTest, DatabasePassword) {
  std::string file = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  SetJet4Password(file, u"Secret123");
  std::string path = TmpPath("password.mdb");
  WriteFileBytes(path, file);

  // Case and length both count: a password in other letters and one cut short by a character are
  // refused just like an empty one.
  struct Case {
    const char* password;
    uint32_t code;
  } cases[] = {{"", kErrAuthFailed}, {"secret123", kErrAuthFailed}, {"Secret12", kErrAuthFailed}, {"Secret123", 0}};
  for (const Case& c : cases) {
    std::unique_ptr<Database> db;
    Status s = Database::Open(path, c.password, &db);
    EXPECT_EQ(s.code(), c.code) << c.password << ": " << s.description();
    if (c.code == kErrAuthFailed) {
      EXPECT_EQ(s.description(), "Not a valid password.");
    }
  }
  // A database without a password opens whatever password is given.
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Open(FixturePath("jet4/indexTest.mdb"), "anything", &db).ok());

  // A non-ASCII password round-trips.
  SetJet4Password(file, u"p\u00E4ss");
  WriteFileBytes(path, file);
  // The caller passes UTF-8 while the helper was given UTF-16, so the two must be brought to one
  // form before they are compared. The unaccented spelling has to fail.
  EXPECT_TRUE(Database::Open(path, "p\xC3\xA4ss", &db).ok());
  EXPECT_EQ(Database::Open(path, "pass", &db).code(), kErrAuthFailed);
}

TEST(OpenTest, Jet3Password) {
  std::string file = ReadFileBytes(FixturePath("jet3/test.mdb"));
  testing::SetJet3Password(file, "Old97");
  std::string path = TmpPath("password3.mdb");
  WriteFileBytes(path, file);
  std::unique_ptr<Database> db;
  EXPECT_EQ(Database::Open(path, "", &db).code(), kErrAuthFailed);
  EXPECT_TRUE(Database::Open(path, "Old97", &db).ok());
}

TEST(OpenTest, MissingFileAndNotAnMdb) {
  std::unique_ptr<Database> db;
  Status s = Database::Open(TmpPath("no-such-file.mdb"), "", &db);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("Could not find file"), std::string::npos) << s.description();

  std::string text = TmpPath("text.mdb");
  // The file is long enough for several pages, so it must be refused for what it holds, not for
  // its size.
  WriteFileBytes(text, std::string(20000, 'x'));
  EXPECT_EQ(Database::Open(text, "", &db).code(), kErrFail);

  std::string later = ReadFileBytes(FixturePath("jet4/empty-jet.mdb"));
  later[0x14] = 3;  // a later format (ACE)
  EXPECT_EQ(Database::OpenFile(NewMemoryFile(later), "", &db).code(), kErrFail);
}

// A child process holds a lock on the file until the parent lets it go.
class LockHolder {
 public:
  // Two pipes keep the processes in step: the child writes one byte once it has tried to take the
  // lock, and the constructor returns only after reading it, so the lock is in place when the test
  // opens the file. A separate process is needed because fcntl locks never conflict within one
  // process.
  LockHolder(const std::string& path, bool use_flock) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // If the child kept this end open, its own read on the pipe would never see the end of the
      // stream, and the destructor would wait forever.
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      bool ok = fd >= 0;
      if (ok && use_flock) {
        ok = flock(fd, LOCK_EX) == 0;
      } else if (ok) {
        // The braces zero the structure, and a length of 0 means up to the end of the file, so the
        // whole file is locked. A write lock also needs the descriptor to be open for writing.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ok = fcntl(fd, F_SETLKW, &fl) == 0;
      }
      char c = ok ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (read(release[0], &c, 1) < 0) _exit(2);
      _exit(0);
    }
    // With the parent's copy closed, the read below returns instead of blocking if the child dies
    // before it writes.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
  }
  ~LockHolder() {
    // Closing the pipe ends the child's read, and the child exits, which releases either kind of
    // lock. Waiting for it ensures that the lock is gone before the destructor returns.
    close(release_);
    int st;
    waitpid(pid_, &st, 0);
  }

 private:
  pid_t pid_;
  int release_;
};

TEST(OpenTest, FileLockedByAnotherProcess) {
  // flock and fcntl locks are separate mechanisms on Linux, so a check for one does not notice the
  // other; both must lead to the same error.
  for (bool use_flock : {true, false}) {
    std::string path = CopyFixture("jet4/delColTest.mdb", "locked.mdb");
    std::unique_ptr<Database> db;
    {
      LockHolder holder(path, use_flock);
      Status s = Database::Open(path, "", &db);
      EXPECT_EQ(s.code(), kErrFail) << (use_flock ? "flock" : "fcntl");
      EXPECT_NE(s.description().find("already in use"), std::string::npos) << s.description();
    }
    EXPECT_TRUE(Database::Open(path, "", &db).ok()) << "released " << (use_flock ? "flock" : "fcntl");
  }
}

// Reads everything a file holds: every table's definition, properties and
// rows, the relationships and the schema descriptions.
Status ReadEverything(Database& db) {
  // Stops at the first error and returns it. Descriptions and texts are computed and thrown away:
  // they are there so that damaged definitions and values also pass through the code that formats
  // them.
  for (const CatalogEntry* e : db.TableEntries()) {
    if (e->type != kObjectTable) continue;
    std::shared_ptr<const TableInfo> t;
    Status s = db.GetTable(e->name, &t);
    if (!s.ok()) return s;
    DescribeColumns(*t, db.version());
    DescribeIndexes(*t, true);
    auto scan = db.Scan(*t);
    uint64_t count = 0;
    // The rows are counted first and then read one by one, so both ways through the table's pages
    // meet the damage.
    if (!(s = scan->CountRows(&count)).ok()) return s;
    for (;;) {
      bool has_row = false;
      if (!(s = scan->Next(&has_row)).ok()) return s;
      if (!has_row) break;
      for (size_t i = 0; i < t->def.columns.size(); ++i) {
        Variant v;
        if (!(s = scan->Value(i, &v)).ok()) return s;
        v.ToText();
      }
    }
  }
  std::vector<Relationship> rels;
  return db.Relationships(&rels);
}

TEST(DamageTest, TruncatedAndFlippedFilesGiveErrorsNotCrashes) {
  const char* fixtures[] = {"jet4/empty-jet.mdb", "jet4/delColTest.mdb", "jet4/overflowTest.mdb", "jet4/test2.mdb",
                            "jet4/indexTest.mdb", "jet3/test.mdb"};
  // The fixed seed repeats the same damage from run to run, so a failure can be found again by the
  // fixture name and round in its message.
  std::mt19937 rng(20261217);
  int errors = 0, opened = 0;
  for (const char* name : fixtures) {
    const std::string original = ReadFileBytes(FixturePath(name));
    const size_t page = original[0x14] == 0 ? 2048 : 4096;
    for (int round = 0; round < 120; ++round) {
      std::string file = original;
      // Every fourth round, 30 of the 120, cuts the file. The new size is at least one byte below
      // the old one and may be 0, so an empty file is among the possible inputs.
      if (round % 4 == 0) {
        file.resize(std::uniform_int_distribution<size_t>(0, file.size() - 1)(rng));
      } else {
        // Flip bytes after the header; half the rounds aim at the catalog
        // and the first table pages, where the structures are.
        size_t lo = page, hi = round % 2 ? file.size() - 1 : std::min(file.size() - 1, page * 24);
        int flips = std::uniform_int_distribution<int>(1, 16)(rng);
        for (int k = 0; k < flips; ++k) {
          size_t at = std::uniform_int_distribution<size_t>(lo, hi)(rng);
          file[at] = char(std::uniform_int_distribution<int>(0, 255)(rng));
        }
      }
      std::unique_ptr<Database> db;
      Status s = Database::OpenFile(NewMemoryFile(file), "", &db);
      if (s.ok()) {
        ++opened;
        s = ReadEverything(*db);
      }
      // Damage may pass unnoticed, since a changed byte can lie in unused space or get its old
      // value again. But if an error is reported, it must carry the general code and a text.
      if (!s.ok()) {
        ++errors;
        EXPECT_EQ(s.code(), kErrFail) << name << " round " << round << ": " << s.description();
        EXPECT_FALSE(s.description().empty());
      }
    }
  }
  // Both outcomes occur: the damage was noticed, and harmless damage passed.
  EXPECT_GT(errors, 50);
  // Counts files that could be opened, including those whose tables then failed to read, so one
  // file may add to both counters.
  EXPECT_GT(opened, 50);
}

TEST(DamageTest, LoopsInThePageStructuresEnd) {
  std::string file = ReadFileBytes(FixturePath("jet4/delColTest.mdb"));
  // The catalog's definition continues on itself.
  std::string looped = file;
  // Page 2 holds the catalog's definition, and the four bytes at offset 4 name the page on which
  // it continues. Pointing them back at page 2 makes a chain that never ends by itself.
  Put32(reinterpret_cast<uint8_t*>(looped.data()) + 2 * 4096 + 4, 2);
  std::unique_ptr<Database> db;
  Status s = Database::OpenFile(NewMemoryFile(looped), "", &db);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("loop"), std::string::npos) << s.description();

  // A page of the wrong kind where the catalog should be.
  std::string wrong = file;
  wrong[2 * 4096] = char(kPageData);
  EXPECT_EQ(Database::OpenFile(NewMemoryFile(wrong), "", &db).code(), kErrFail);

  // A file cut inside the catalog.
  EXPECT_EQ(Database::OpenFile(NewMemoryFile(file.substr(0, 2 * 4096 + 100)), "", &db).code(), kErrFail);
}

// Every function that takes a header or a page refuses a buffer too short
// for what it reads or writes, and leaves it as it was. Each buffer is
// exactly as long as it says, so an overrun would stop the sanitizer.
TEST(DamageTest, ShortHeadersAndPagesAreRefused) {
  struct Case {
    const char* what;
    size_t n;
    uint8_t first;  // the page type a parser expects, so that it reads on
    bool ok;
    std::function<Status(uint8_t*, size_t)> call;
  };
  // The inner function copies v, because the parameter is gone by the time the case is run.
  auto mask = [](JetVersion v) { return [v](uint8_t* p, size_t n) { return ToggleHeaderMask(p, n, v); }; };
  auto slots = [](JetVersion v) {
    return [v](uint8_t* p, size_t n) {
      std::vector<RowSlot> out;
      return ParseRowSlots(p, uint32_t(n), v, &out);
    };
  };
  auto index = [](JetVersion v) {
    return [v](uint8_t* p, size_t n) {
      IndexPage out;
      return ParseIndexPage(p, uint32_t(n), v, &out);
    };
  };
  // The lengths sit on either side of each limit. The mask starts at 0x18 and covers 128 bytes in
  // Jet 4, so 152 bytes are enough and 151 are not; Jet 3 masks 126. A Jet 4 data page has its row
  // count in bytes 12 and 13, so 14 bytes with a count of zero make a valid page without rows.
  const Case cases[] = {
      {"empty header, masked", 0, 0, false, mask(JetVersion::kJet4)},
      {"Jet 4 header one byte short of its mask", 0x18 + 127, 0, false, mask(JetVersion::kJet4)},
      {"Jet 4 header just long enough for its mask", 0x18 + 128, 0, true, mask(JetVersion::kJet4)},
      {"Jet 3 header one byte short of its mask", 0x18 + 125, 0, false, mask(JetVersion::kJet3)},
      {"Jet 3 header just long enough for its mask", 0x18 + 126, 0, true, mask(JetVersion::kJet3)},
      {"header one byte short", 0xFF, 0, false,
       [](uint8_t* p, size_t n) {
         DatabaseHeader h;
         return ParseHeader(p, n, &h);
       }},
      {"new header into less than a page", kJet4PageSize - 1, 0, false,
       [](uint8_t* p, size_t n) { return EncodeJet4Header(38000.5, "pw", p, n); }},
      {"Jet 4 data page without its row count", 13, kPageData, false, slots(JetVersion::kJet4)},
      {"Jet 4 data page of header and row count only", 14, kPageData, true, slots(JetVersion::kJet4)},
      {"Jet 3 data page without its row count", 9, kPageData, false, slots(JetVersion::kJet3)},
      {"Jet 4 index page that ends before its entries", 480, kPageIndexLeaf, false, index(JetVersion::kJet4)},
      {"Jet 3 index page that ends before its entries", 248, kPageIndexLeaf, false, index(JetVersion::kJet3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf(c.n, 0);
    if (!buf.empty()) buf[0] = c.first;
    const std::vector<uint8_t> before = buf;
    Status s = c.call(buf.data(), buf.size());
    EXPECT_EQ(s.ok(), c.ok) << s.description();
    // Only refused buffers are compared with the copy: a header that is long enough is meant to be
    // changed by the mask.
    if (!c.ok) {
      EXPECT_EQ(s.code(), kErrFail);
      EXPECT_EQ(buf, before) << "a refused buffer is left as it was";
    }
  }

  // An empty key codes nothing (it used to divide by its length).
  std::vector<uint8_t> data = Bytes({1, 2, 3});
  Rc4(nullptr, 0, data.data(), data.size());
  EXPECT_EQ(data, Bytes({1, 2, 3}));

  // A test helper handed the empty result of a missing fixture fails the
  // test instead of writing past the string.
  std::string missing;
  EXPECT_NONFATAL_FAILURE(SetJet4Password(missing, u"pw"), "hold no Jet header");
  EXPECT_TRUE(missing.empty());
}

// A table's rows are on the pages its usage map names. When one of those
// pages is gone (the file was cut short), is no data page, or holds another
// table's rows, reading the table is an error: never a shorter table.
TEST(DamageTest, MissingDataPagesAreErrorsNotFewerRows) {
  struct Case {
    const char* what;
    const char* fixture;
    const char* table;
    // Damages the file, given the table's data pages; returns a part of
    // the error that must follow.
    std::function<std::string(std::string&, const std::vector<uint32_t>&, size_t)> damage;
  };
  const Case cases[] = {
      {"Jet 4 file cut at the table's last data page", "jet4/indexTest.mdb", "Table1",
       [](std::string& f, const std::vector<uint32_t>& pages, size_t page) {
         // Cuts exactly where the last listed page begins, so the usage map names a page that the
         // file no longer has.
         f.resize(pages.back() * page);
         return "a usage map names page " + std::to_string(pages.back());
       }},
      {"Jet 3 file cut at the table's data page", "jet3/test.mdb", "Table1",
       [](std::string& f, const std::vector<uint32_t>& pages, size_t page) {
         f.resize(pages.back() * page);
         return "a usage map names page " + std::to_string(pages.back());
       }},
      {"a data page turned into an index page", "jet4/compIndexTest.mdb", "Table1",
       [](std::string& f, const std::vector<uint32_t>& pages, size_t page) {
         // The second page is hit, not the first, so the scan can already have delivered rows when
         // it meets the error. Those rows must not pass for the whole table.
         f[pages[1] * page] = char(kPageIndexLeaf);
         return "page " + std::to_string(pages[1]) + " of the table at page 15 is not a data page";
       }},
      {"a data page given to another table", "jet4/compIndexTest.mdb", "Table1",
       [](std::string& f, const std::vector<uint32_t>& pages, size_t page) {
         // The four bytes at offset 4 of a data page name the definition page of its owner. The
         // type byte stays right, so only a comparison of owners can find this damage.
         Put32(reinterpret_cast<uint8_t*>(f.data()) + pages[2] * page + 4, 21);
         return "page " + std::to_string(pages[2]) + " of the table at page 15 belongs to another table";
       }},
      {"a Jet 3 data page given to another table", "jet3/test.mdb", "Table1",
       [](std::string& f, const std::vector<uint32_t>& pages, size_t page) {
         Put32(reinterpret_cast<uint8_t*>(f.data()) + pages[0] * page + 4, 34);
         return "belongs to another table";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = ReadFileBytes(FixturePath(c.fixture));
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::OpenFile(NewMemoryFile(file), "", &db).ok());
    std::shared_ptr<const TableInfo> t;
    ASSERT_TRUE(db->GetTable(c.table, &t).ok());
    std::vector<uint32_t> pages;
    ASSERT_TRUE(ReadUsageMap(db->pager(), db->version(), t->def.owned_map, &pages).ok());
    uint64_t rows = 0;
    ASSERT_TRUE(db->Scan(*t)->CountRows(&rows).ok());
    // A table without rows would let the checks below pass or fail for the wrong reason.
    ASSERT_GT(rows, 0u);
    const uint32_t page_size = db->header().page_size;
    const std::string error = c.damage(file, pages, page_size);

    // The table as read before, its pages from the damaged file (a file cut
    // short also loses the property lists at its end, which is an error of
    // its own).
    Pager damaged(NewMemoryFile(file), page_size);
    TableScan scan(damaged, db->version(), db->header().code_page, t->def);
    Status s;
    uint64_t read = 0;
    // has_row starts as true to enter the loop. The addition runs after each call, so a call that
    // finds no further row adds 0 and then ends the loop, as does an error.
    for (bool has_row = true; has_row && s.ok(); read += has_row) s = scan.Next(&has_row);
    EXPECT_EQ(s.code(), kErrFail) << read << " of " << rows << " rows read without an error";
    EXPECT_NE(s.description().find(error), std::string::npos) << s.description();
    uint64_t counted = 0;
    // Counting must notice the same damage as reading, even on a scan whose reading has already
    // failed.
    s = scan.CountRows(&counted);
    EXPECT_EQ(s.code(), kErrFail) << "counted " << counted;
    EXPECT_NE(s.description().find(error), std::string::npos) << s.description();
  }
}

// A column of a type that no Jet 3 or Jet 4 file holds is damage. Read on,
// a damaged catalog loses every table of the file, a damaged table the
// values of that column.
TEST(DamageTest, ColumnsOfAnUnknownTypeAreDamage) {
  struct Case {
    const char* what;
    const char* fixture;
    const char* table;  // nullptr: the catalog
    uint8_t type;
  };
  const Case cases[] = {
      {"Jet 4 catalog", "jet4/indexTest.mdb", nullptr, 0xCC},
      {"Jet 4 table", "jet4/compIndexTest.mdb", "Table1", 0x00},
      {"Jet 4 table, a type of later Access versions", "jet4/compIndexTest.mdb", "Table1", 0x12},
      {"Jet 3 catalog", "jet3/test.mdb", nullptr, 0x0E},
      {"Jet 3 table", "jet3/test.mdb", "Table1", 0x44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = ReadFileBytes(FixturePath(c.fixture));
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::OpenFile(NewMemoryFile(file), "", &db).ok());
    const bool j3 = db->version() == JetVersion::kJet3;
    // Without a table name the damage goes into the catalog's own definition, which GetTable is
    // not asked for; it is read directly below to learn how many real indexes stand before its
    // columns.
    uint32_t tdef = kCatalogPage;
    size_t reals = 0;
    if (c.table) {
      std::shared_ptr<const TableInfo> t;
      ASSERT_TRUE(db->GetTable(c.table, &t).ok());
      tdef = t->def.tdef_page;
      reals = t->def.real_indexes.size();
    } else {
      TableDef def;
      ASSERT_TRUE(ReadTableDef(db->pager(), db->version(), db->header().code_page, kCatalogPage, &def).ok());
      reals = def.real_indexes.size();
    }
    // The type is the first byte of the first column's descriptor.
    const size_t at = size_t(tdef) * db->header().page_size + (j3 ? 43 : 63) + reals * (j3 ? 8 : 12);
    // The fixed part of a definition is 63 bytes in Jet 4 and 43 in Jet 3, followed by 12 or 8
    // bytes for each real index, and then the column descriptors. With two real indexes in Jet 4
    // the first descriptor is at 63 + 24 = 87.
    file[at] = char(c.type);
    std::unique_ptr<Database> damaged;
    Status s = Database::OpenFile(NewMemoryFile(file), "", &damaged);
    // A damaged catalog has to stop the open itself. For a damaged table the error may come from
    // the open or from the first request for that table.
    if (s.ok() && c.table) {
      std::shared_ptr<const TableInfo> t;
      s = damaged->GetTable(c.table, &t);
    }
    EXPECT_EQ(s.code(), kErrFail);
    // The type appears in decimal, so 0xCC is looked for as 204.
    EXPECT_NE(s.description().find("a column of unknown type " + std::to_string(c.type)), std::string::npos)
        << s.description();
  }
}

// Reads through a file that fails after a number of bytes.
class FailingFile : public File {
 public:
  FailingFile(std::string data, uint64_t fail_at) : data_(std::move(data)), fail_at_(fail_at) {}
  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    // A read that ends exactly at the limit still works; one that crosses it fails as a whole and
    // leaves out untouched. The limit must not lie beyond the data, since nothing else bounds the
    // copy.
    if (offset + n > fail_at_) return Status::Error(kErrFail, "Disk or network error.");
    std::memcpy(out, data_.data() + offset, n);
    return Status();
  }
  // Reports the full length, so the file does not look cut short and the failure shows only when a
  // read is tried.
  uint64_t Size() const override { return data_.size(); }

 private:
  std::string data_;
  uint64_t fail_at_;
};

// Pages after the header encrypted with RC4 under (database key XOR page
// number) read the same as the plain file.
TEST(OpenTest, EncryptedPages) {
  const std::string plain = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  std::string file = plain;
  const uint32_t key = 0x5A17C0DE;
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  // The key field lies inside the masked part of the header. The mask is taken off, the key
  // written, and the mask put back by the same call, which is its own inverse. Writing the key
  // without this would store a different one.
  ASSERT_TRUE(ToggleHeaderMask(p, file.size(), JetVersion::kJet4).ok());
  Put32(p + 0x3E, key);
  ASSERT_TRUE(ToggleHeaderMask(p, file.size(), JetVersion::kJet4).ok());
  // Starts at page 1, because the header page holds the key and is not encrypted with it. Each
  // page gets its own key: for page 1 it is 0x5A17C0DE XOR 1 = 0x5A17C0DF, stored little-endian.
  // RC4 works in place and keeps the length.
  for (size_t page = 1; page * 4096 < file.size(); ++page) {
    uint8_t k[4];
    Put32(k, key ^ uint32_t(page));
    Rc4(k, 4, p + page * 4096, 4096);
  }
  auto dump = [](const std::string& bytes) {
    std::unique_ptr<Database> db;
    EXPECT_TRUE(Database::OpenFile(NewMemoryFile(bytes), "", &db).ok());
    std::string out;
    for (const CatalogEntry* e : db->TableEntries()) {
      if (e->type != kObjectTable) continue;
      std::shared_ptr<const TableInfo> t;
      EXPECT_TRUE(db->GetTable(e->name, &t).ok());
      auto scan = db->Scan(*t);
      for (;;) {
        bool has_row = false;
        EXPECT_TRUE(scan->Next(&has_row).ok());
        if (!has_row) break;
        for (size_t i = 0; i < t->def.columns.size(); ++i) {
          Variant v;
          EXPECT_TRUE(scan->Value(i, &v).ok());
          // The separator keeps neighbouring values apart, so that ab and c cannot pass for a and
          // bc.
          out += v.ToText() + "|";
        }
      }
    }
    return out;
  };
  std::string expected = dump(plain);
  // Two empty dumps would also be equal, so the plain file must first give a fair amount of text.
  EXPECT_GT(expected.size(), 100u);
  EXPECT_EQ(dump(file), expected);
}

TEST(DamageTest, ReadErrorsReachTheCaller) {
  const std::string file = ReadFileBytes(FixturePath("jet4/test2.mdb"));
  int failed = 0;
  // The limit starts right after the header page and moves on three pages at a time, so the
  // failure strikes at different stages: while the catalog is read, inside a table, or in pages
  // that are not needed at all.
  for (uint64_t fail_at = 4096; fail_at < file.size(); fail_at += 4096 * 3) {
    std::unique_ptr<Database> db;
    Status s = Database::OpenFile(std::make_unique<FailingFile>(file, fail_at), "", &db);
    if (s.ok()) s = ReadEverything(*db);
    if (!s.ok()) {
      ++failed;
      EXPECT_EQ(s.code(), kErrFail);
    }
  }
  // Some limits may lie behind everything that is read, so not every round has to fail, but at
  // least one must.
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace quillory::jet
