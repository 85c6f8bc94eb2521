/*
 * Runs the database writer end to end on scratch files and checks what lands on disk. A typical
 * test creates an empty database or copies a fixture, changes it through a DatabaseWriter, closes
 * it, and then reads it back with CheckFile, the Database reader and the mdbtools commands. Tests
 * of damage patch bytes at known offsets in a file image, write it out, and expect an error
 * together with an unchanged file. The order of calls matters: work is visible in the file only
 * after the writer is closed or dropped, and the file stays locked until then. The helpers between
 * the tests build common tables, patch usage maps and simulate a full disk.
 */
#include "jet/write/writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include "jet/ado/schema.h"
#include "jet/format/database.h"
#include "jet/format/file.h"
#include "jet/format/usage_map.h"
#include "jet/tests/check_file.h"
#include "jet/tests/mdb_walk.h"
#include "jet/tests/test_files.h"
#include "jet/write/index_key.h"
#include "jet/write/new_database.h"

namespace quillory::jet {
namespace {

using testing::CheckFile;
using testing::CopyFixture;
using testing::FixturePath;
using testing::ReadFileBytes;
using testing::RowsAsText;
using testing::RunCommand;
using testing::ScratchPath;

// A failed open is only recorded here, because ASSERT macros cannot be used in a function that
// returns a value. The caller gets whatever pointer the open left behind, so a test that must stop
// at that point asserts on the result itself.
std::unique_ptr<DatabaseWriter> OpenWriter(const std::string& path) {
  std::unique_ptr<DatabaseWriter> w;
  Status s = DatabaseWriter::Open(path, "", &w);
  EXPECT_TRUE(s.ok()) << s.description();
  return w;
}

TEST(DatabaseWriter, CreatesTablesAndAddsRows) {
  std::string path = ScratchPath("rows.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  {
    // The inner scope destroys the writer before the checks that follow. The reader cannot open a
    // file that a writer still holds, and the file takes its new content no earlier than Close.
    auto w = OpenWriter(path);
    ASSERT_TRUE(w);
    Status s = w->Execute(
        "CREATE TABLE [people]([id] identity,[name] varchar(50),[age] integer,[score] double,[born] datetime,"
        "[notes] memo,[photo] LONGBINARY,[code] char(8),[raw] BINARY,CONSTRAINT PrimaryKey primary key([id]));");
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(w->Execute("CREATE UNIQUE INDEX [byname] ON [people] ( [name], [age]);").ok());
    ASSERT_TRUE(w->Execute("CREATE INDEX [byborn] ON [people] ( [born]);").ok());
    // Each row leaves the identity column unset, so the writer numbers the rows: loop index 0
    // becomes id 1 and index 2999 becomes id 3000. Numbers and dates are passed as text on
    // purpose, which makes the writer convert them to the column types. The names differ from row
    // to row, so the unique index on name and age accepts all of them.
    for (int i = 0; i < 3000; ++i) {
      std::vector<Variant> row = {Variant(), Variant("person " + std::to_string(i)), Variant(std::to_string(i % 90)),
                                  Variant(std::to_string(i) + ".5"), Variant("2001-02-03 04:05:06"),
                                  Variant::MakeNull(), Variant::MakeNull(), Variant("c" + std::to_string(i % 7)),
                                  Variant(Binary{std::string(3, char(i))})};
      // The condition holds for rows 1, 501, 1001, 1501, 2001 and 2501, whose memos have 11, 5511,
      // 11011, 16511, 22011 and 27511 characters. The lengths run from a few bytes to several
      // 4096-byte pages, so more than one way of storing a memo is used.
      if (i % 500 == 1) row[5] = Variant(std::string(size_t(i) * 11, 'm'));  // inline, one row and chained memos
      if (i == 2) row[6] = Variant(Binary{std::string(3 << 20, 'p')});       // 3 MB
      if (i == 3) row[6] = Variant(Binary{std::string()});
      // The NULL age lands in the second column of the unique index, so a key with a NULL part has
      // to be built as well.
      if (i == 4) row[2] = Variant::MakeNull();
      s = w->InsertRow("people", row);
      ASSERT_TRUE(s.ok()) << i << ": " << s.description();
    }
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::shared_ptr<const TableInfo> people;
  ASSERT_TRUE(db->GetTable("people", &people).ok());
  EXPECT_EQ(people->def.row_count, 3000u);
  // The table definition remembers the last number handed out. With 3000 rows numbered from 1 that
  // is 3000, and the next insert in a later run would continue from there.
  EXPECT_EQ(people->def.autonumber_last, 3000u);
  auto scan = db->Scan(*people);
  int n = 0;
  // An error from Next ends the loop just as the last row does. The comparison of n with 3000
  // after the loop is what tells the two apart.
  for (bool has = false; scan->Next(&has).ok() && has; ++n) {
    // Looks a column up by name in the table definition and reads it from the row the scan
    // currently stands on. An unknown name yields an unset Variant, so the comparison that uses it
    // fails instead of the lookup.
    auto value = [&](const char* name) {
      for (size_t i = 0; i < people->def.columns.size(); ++i)
        if (people->def.columns[i].name == name) {
          Variant v;
          EXPECT_TRUE(scan->Value(i, &v).ok());
          return v;
        }
      return Variant();
    };
    EXPECT_EQ(value("id").AsInt64(), n + 1);
    EXPECT_EQ(value("name").ToText(), "person " + std::to_string(n));
    // The text "7.5" must come back as exactly 7.5. Plain equality is enough, since halves have an
    // exact binary form.
    EXPECT_EQ(value("score").AsDouble(), n + 0.5);
    EXPECT_EQ(FormatOleDate(value("born").date().days), "2001-02-03 04:05:06");
    if (n % 500 == 1) {
    EXPECT_EQ(value("notes").ToText(), std::string(size_t(n) * 11, 'm'));
    }
    if (n == 2) {
    EXPECT_EQ(value("photo").binary().bytes.size(), size_t(3) << 20);
    }
    if (n == 4) {
    EXPECT_TRUE(value("age").null());
    }
  }
  EXPECT_EQ(n, 3000);

  int status = 0;
  // One header line and 3000 rows give 3001 lines. The test asks for at least that many because
  // the raw column holds the byte 10, a line feed, whenever i modulo 256 is 10, and such bytes may
  // break a row over more lines. In a pipeline the shell reports the status of wc, so the count is
  // also what reveals an export that stopped early.
  std::string csv = RunCommand("mdb-export '" + path + "' people | wc -l", &status);
  EXPECT_EQ(status, 0);
  EXPECT_GE(std::atoi(csv.c_str()), 3001);
  RunCommand("mdb-schema '" + path + "'", &status);
  EXPECT_EQ(status, 0);
}

// Lists user tables only and leaves out system tables. The names keep the order of the catalog
// entries, and the tests compare them with exact lists, so a change in catalog order shows up as a
// failure.
std::vector<std::string> TableNames(Database& db) {
  std::vector<std::string> names;
  for (const CatalogEntry* e : db.TableEntries())
    if (Database::KindOf(*e) == TableKind::kUser) names.push_back(e->name);
  return names;
}


TEST(DatabaseWriter, EveryTypeStoredAndIndexed) {
  std::string path = ScratchPath("types.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  const char* types[] = {"bit",     "byte",     "smallint", "integer",    "money", "real",
                         "double",  "datetime", "binary(12)", "varchar(30)", "memo", "guid",
                         "decimal(12,3)"};
  // Three rows for the 13 types: ordinary values, values at or near the edges of the types (255
  // for a byte, 32767 for a smallint, a date before the OLE day zero, 12 bytes in binary(12)), and
  // a row of NULLs. The columns are in the same order as the types array, so a new type needs a
  // value in each of the first two rows and a larger count in the third.
  std::vector<std::vector<Variant>> rows = {
      {Variant("1"), Variant("7"), Variant("-2"), Variant("1000"), Variant("3.5"), Variant("1.5"), Variant("-2.25"),
       Variant("2001-02-03 04:05:06"), Variant(Binary{"\x01\x02\x03"}), Variant("Stra\xC3\x9F" "e"),
       Variant("co-op"), Variant("{3D9C1724-11E2-0B8F-6B0D-549B6F03675A}"), Variant("-12.5")},
      {Variant("0"), Variant("255"), Variant("32767"), Variant("-1"), Variant("-0.0001"), Variant("-1e30"),
       Variant("0"), Variant("1899-12-29 06:00:00"), Variant(Binary{std::string(12, '\xFF')}), Variant(""),
       Variant(std::string(300, 'z')), Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"), Variant("123456789.125")},
      std::vector<Variant>(13, Variant::MakeNull()),
  };
  {
    auto w = OpenWriter(path);
    std::string sql = "CREATE TABLE [types](";
    // Builds the column list with the type's position as its name: the first pass adds "[c0] bit"
    // and the second ",[c1] byte". The comma is left out only for the first column.
    for (size_t i = 0; i < std::size(types); ++i) sql += (i ? ",[c" : "[c") + std::to_string(i) + "] " + types[i];
    ASSERT_TRUE(w->Execute(sql + ")").ok());
    // Each column gets an ascending index a0, a1 and so on, and a descending one d0, d1 and so on,
    // 26 in all. They exist before the first row is added, so each insert has to produce a key in
    // both directions for each type, NULL keys included.
    for (size_t i = 0; i < std::size(types); ++i) {
      std::string c = "[c" + std::to_string(i) + "]";
      Status s = w->Execute("CREATE INDEX [a" + std::to_string(i) + "] ON [types] (" + c + ")");
      ASSERT_TRUE(s.ok()) << types[i] << ": " << s.description();
      s = w->Execute("CREATE INDEX [d" + std::to_string(i) + "] ON [types] (" + c + " DESC)");
      ASSERT_TRUE(s.ok()) << s.description();
    }
    for (auto& row : rows) {
      Status s = w->InsertRow("types", row);
      ASSERT_TRUE(s.ok()) << s.description();
    }
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::vector<std::string> got = RowsAsText(*db, "types");
  ASSERT_EQ(got.size(), 3u);
  // The reader's text shows how values are normalised. The bit "1" reads as True, and -12.5 in
  // decimal(12,3) is padded to the column's scale as -12.500, while the money value 3.5 keeps its
  // short form.
  EXPECT_EQ(got[0],
            "True|7|-2|1000|3.5|1.5|-2.25|2001-02-03 04:05:06|\x01\x02\x03|Stra\xC3\x9F" "e|co-op|"
            "{3D9C1724-11E2-0B8F-6B0D-549B6F03675A}|-12.500|");
  // The bit column reads False although NULL was inserted, because a Jet Yes/No column has no NULL
  // state. The other twelve columns keep their NULL.
  EXPECT_EQ(got[2], "False|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|");
}

TEST(DatabaseWriter, IndexesTextInAnyScript) {
  std::string path = ScratchPath("scripts.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  const std::vector<std::string> names = {
      "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85",  // Polish
      "\xC5\x98" "e\xC5\xA1" "i\xC5\xA5",                                     // Czech
      "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C",                            // Cyrillic
      "\xCE\xB1\xCE\xB2\xCE\xB3",                                             // Greek
      "\xE4\xB8\xAD\xE6\x96\x87",                                             // CJK
      "\xE3\x81\x81\xE3\x81\x82-",                                            // kana with 2-bit codes
      "\xF0\x9F\x98\x80",                                                     // outside the BMP
      "cafe\xCC\x81",                                                         // e + combining accent
      "\xEF\xBB\xBF" "bom",                                                   // U+FEFF first
      "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87 x",                                 // U+FEFF, CJK, Latin
  };
  // The unique index on the name makes the writer compute a sort key for each string, so a script
  // it has no key rules for would show as a refused insert. The index is descending, which covers
  // the inverted form of the keys too.
  auto w = OpenWriter(path);
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] identity,[name] varchar(40),CONSTRAINT PrimaryKey primary key([id]))").ok());
  ASSERT_TRUE(w->Execute("CREATE UNIQUE INDEX [byname] ON [t] ([name] DESC)").ok());
  for (const std::string& n : names) {
    Status s = w->InsertRow("t", {Variant(), Variant(n)});
    EXPECT_TRUE(s.ok()) << n << ": " << s.description();
  }
  // The same word with a precomposed accent has the same key.
  EXPECT_EQ(w->InsertRow("t", {Variant(), Variant("caf\xC3\xA9")}).code(), kErrFail);
  ASSERT_TRUE(w->Close().ok());
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::vector<std::string> got = RowsAsText(*db, "t");
  ASSERT_EQ(got.size(), names.size());
  // The stored text must equal the input byte for byte, even where keys treat two spellings as
  // equal: the name with the combining accent comes back decomposed, not joined into one
  // character. The ids run from 1 in insertion order.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], std::to_string(i + 1) + "|" + names[i] + "|");
}

TEST(DatabaseWriter, ColumnPropertiesDefaultsAndRequiredColumns) {
  std::string path = ScratchPath("props.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  Status s = w->Execute(
      "CREATE TABLE [p]([id] counter,[created] datetime DEFAULT Now(),[day] datetime DEFAULT Date(),"
      "[at] datetime default Time(),[n] integer DEFAULT 0,[z] integer DEFAULT =0,"
      "[name] varchar(20) NOT NULL DEFAULT \"O'Brien\",[code] varchar(5) NOT NULL,[g] guid DEFAULT GenGUID(),"
      "[r] long DEFAULT GenUniqueID(),[note] memo,[flag] bit DEFAULT Yes,"
      "CONSTRAINT PrimaryKey primary key([id]))");
  ASSERT_TRUE(s.ok()) << s.description();
  // Columns left out take their defaults; Required columns refuse NULL.
  const Variant unset;
  // An unset Variant means "no value given" and makes the column take its default, whereas
  // MakeNull is a value in its own right. This row has eight values for twelve columns, and the
  // last four (g, r, note and flag) count as unset too. Only code needs a value here, since it is
  // required and has no default.
  ASSERT_TRUE(w->InsertRow("p", {unset, unset, unset, unset, unset, unset, unset, Variant("a")}).ok());
  ASSERT_TRUE(w->InsertRow("p", {unset, Variant::MakeNull(), unset, unset, Variant("5"), unset, Variant("x"),
                                 Variant("b"), Variant::MakeNull(), unset, Variant(""), Variant(false)})
                  .ok());
  // Only the required column code is NULL here, and the error names it with its table. The insert
  // after it gives an explicit NULL for name, which is refused even though that column has a
  // default: a NULL that was given does not fall back to the default.
  s = w->InsertRow("p", {unset, unset, unset, unset, unset, unset, unset, Variant::MakeNull()});
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("'p.code' cannot contain a Null value"), std::string::npos) << s.description();
  EXPECT_FALSE(w->InsertRow("p", {unset, unset, unset, unset, unset, unset, Variant::MakeNull(), Variant("c")}).ok());
  // A default the column cannot store is refused with the statement.
  for (const char* column : {"[n] long DEFAULT 'abc'", "[s] varchar(2) DEFAULT \"abc\"", "[d] datetime DEFAULT 'soon'",
                             "[b] byte DEFAULT 300"}) {
    // The four defaults are text for a number, three characters for varchar(2), a word for a date,
    // and 300 for a byte whose largest value is 255. The loop uses the same table name each time,
    // which works because a refused statement creates no table. Otherwise the second pass would
    // fail over the existing name and not with the expected message.
    s = w->Execute(std::string("CREATE TABLE [bad]([id] integer,") + column + ")");
    EXPECT_EQ(s.code(), kErrInCommand) << column;
    EXPECT_NE(s.description().find("does not suit its data type"), std::string::npos) << s.description();
  }
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  CheckFile(path);

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::shared_ptr<const TableInfo> info;
  ASSERT_TRUE(db->GetTable("p", &info).ok());
  struct Expect {
    const char* column;
    const char* column_default;  // nullptr: none
    bool nullable;
  } expected[] = {
      {"id", nullptr, true},        {"created", "Now()", true},   {"day", "Date()", true},
      {"at", "Time()", true},       {"n", "0", true},             {"z", "=0", true},
      {"name", "\"O'Brien\"", false}, {"code", nullptr, false},     {"g", "GenGUID()", true},
      {"r", "GenUniqueID()", true}, {"note", nullptr, true},      {"flag", "Yes", true},
  };
  // The schema must give back each default as the expression text written in the statement, with
  // quotes and a leading equals sign kept, and not as a computed value. Only the two NOT NULL
  // columns count as not nullable. The primary key column is still expected to report nullable.
  std::vector<ColumnSchema> cols = DescribeColumns(*info, db->version());
  ASSERT_EQ(cols.size(), std::size(expected));
  for (size_t i = 0; i < cols.size(); ++i) {
    SCOPED_TRACE(expected[i].column);
    EXPECT_EQ(cols[i].column_name, expected[i].column);
    // Both sides are turned into text, with "none" standing for a column without a default. An
    // absent default and an expected nullptr then compare equal and show clearly in a failure
    // message.
    EXPECT_EQ(cols[i].column_default.null() ? std::string("none") : cols[i].column_default.ToText(),
              expected[i].column_default ? expected[i].column_default : "none");
    EXPECT_EQ(cols[i].is_nullable, expected[i].nullable);
  }
  // The statement says nothing about empty strings for the memo column, yet the property must be
  // stored as true. It goes together with the empty string that the second row puts into note and
  // that is read back further down.
  const Property* azl = info->properties.Find("note", "AllowZeroLength");
  ASSERT_NE(azl, nullptr);
  EXPECT_TRUE(azl->value.AsBool());

  auto scan = db->Scan(*info);
  std::vector<std::vector<Variant>> rows;
  for (bool has = false; scan->Next(&has).ok() && has;) {
    std::vector<Variant> row(info->def.columns.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_TRUE(scan->Value(i, &row[i]).ok());
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 2u);
  // OLE dates count days, so a tolerance of 1.0 / 24 allows one hour between the insert and this
  // reading of the clock. Date() is expected to be the whole-day part of Now(), and Time() a
  // fraction below one day: a moment stored as 36925.17 has 36925 as its day and about 0.17 as its
  // time.
  const double now = OleDateNow();
  const std::vector<Variant>& r = rows[0];
  EXPECT_NEAR(r[1].AsDouble(), now, 1.0 / 24);
  EXPECT_EQ(r[2].AsDouble(), std::floor(r[1].AsDouble()));
  EXPECT_LT(r[3].AsDouble(), 1.0);
  EXPECT_EQ(r[4].ToText(), "0");
  EXPECT_EQ(r[5].ToText(), "0");
  EXPECT_EQ(r[6].ToText(), "O'Brien");
  EXPECT_EQ(r[8].kind(), Variant::Kind::kGuid);
  EXPECT_EQ(r[9].kind(), Variant::Kind::kLong);
  EXPECT_NE(r[9].AsInt64(), 0);
  EXPECT_NE(r[9].AsInt64(), rows[1][9].AsInt64()) << "a random number per row";
  EXPECT_TRUE(r[11].AsBool());
  // Values given, NULL included, win over defaults.
  const std::vector<Variant>& given = rows[1];
  EXPECT_TRUE(given[1].null());
  EXPECT_EQ(given[4].ToText(), "5");
  EXPECT_TRUE(given[8].null());
  EXPECT_EQ(given[10].ToText(), "");
  EXPECT_FALSE(given[11].AsBool());

  // mdbtools reads the properties too.
  int status = 0;
  std::string props = RunCommand("mdb-prop '" + path + "' p", &status);
  EXPECT_EQ(status, 0) << props;
  for (const char* line : {"DefaultValue: Now()", "DefaultValue: GenUniqueID()", "Required: yes", "AllowZeroLength: yes"})
    EXPECT_NE(props.find(line), std::string::npos) << line << " in\n" << props;
}

TEST(DatabaseWriter, CharColumnsAreFixedLengthText) {
  std::string path = ScratchPath("char.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  ASSERT_TRUE(w->Execute("CREATE TABLE [c]([id] integer,[code] char(4),[flag] character(1),[v] varchar(4))").ok());
  ASSERT_TRUE(w->Execute("CREATE INDEX [bycode] ON [c] ([code])").ok());
  ASSERT_TRUE(w->InsertRow("c", {Variant("1"), Variant("ab"), Variant("N"), Variant("ab")}).ok());
  ASSERT_TRUE(w->InsertRow("c", {Variant("2"), Variant("abcd"), Variant("\xC3\xA9"), Variant("abcd")}).ok());
  ASSERT_TRUE(w->InsertRow("c", {Variant("3"), Variant::MakeNull(), Variant::MakeNull(), Variant::MakeNull()}).ok());
  // Five characters do not fit char(4), and the row is refused instead of being cut to four. The
  // successful "ab" above is the opposite case: a shorter value is accepted and padded.
  EXPECT_EQ(w->InsertRow("c", {Variant("4"), Variant("abcde")}).code(), kErrFail);
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  CheckFile(path);

  // The descriptors look like Access's own fixed-length text (fixedTextTest):
  // fixed and updatable, no compression flag, 2 bytes per character in the
  // fixed area; the rows hold the padded text uncompressed.
  auto file = testing::MdbFile::Load(path);
  // Zero serves as "not found", since page 0 holds the file header and can never be a table
  // definition. The assertion after the loop stops the test before a wrong page is parsed.
  uint32_t tdef = 0;
  for (auto& [name, page] : file.Tables())
    if (name == "c") tdef = page;
  ASSERT_NE(tdef, 0u);
  TableDef t = file.ParseTdef(tdef);
  const ColumnDef* code = t.ColumnByNumber(1);
  const ColumnDef* flag = t.ColumnByNumber(2);
  ASSERT_TRUE(code && flag);
  EXPECT_EQ(code->flags, 0x03);
  EXPECT_EQ(code->extra_flags, 0x00);
  // Fixed text takes two bytes per character: char(4) needs 8 and character(1) needs 2. The second
  // column must start right where the first ends, 8 bytes further on, so the fixed area has no gap
  // between them.
  EXPECT_EQ(code->length, 8);
  EXPECT_EQ(flag->length, 2);
  EXPECT_EQ(flag->fixed_offset, code->fixed_offset + 8);
  EXPECT_EQ(t.ColumnByNumber(3)->flags & kColumnFixed, 0) << "VARCHAR stays variable";
  auto rows = file.TableRows(tdef);
  ASSERT_EQ(rows.size(), 3u);
  auto [present, stored] = file.Value(t, rows.begin()->second, *code);
  EXPECT_TRUE(present);
  // The text "ab" is padded with two spaces to four characters, each stored with its low byte
  // first, which makes 8 bytes. The length is passed explicitly because the literal contains zero
  // bytes, and without it the string would end after the first letter.
  EXPECT_EQ(stored, std::string("a\0b\0 \0 \0", 8));

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "c"), (std::vector<std::string>{"1|ab  |N|ab|", "2|abcd|\xC3\xA9|abcd|", "3|NULL|NULL|NULL|"}));
  int status = 0;
  std::string csv = RunCommand("mdb-export '" + path + "' c", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(csv.find("1,\"ab  \",\"N\",\"ab\""), std::string::npos) << csv;
}

TEST(DatabaseWriter, RefusesToIndexTextOfAnotherSortOrder) {
  std::string path = ScratchPath("sort-order.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  {
    auto w = OpenWriter(path);
    // The primary key lies on the text column itself. An insert must then build a text sort key,
    // which is the step that depends on the column's sort order.
    ASSERT_TRUE(w->Execute("CREATE TABLE [t]([name] varchar(10),CONSTRAINT PrimaryKey primary key([name]))").ok());
    ASSERT_TRUE(w->Close().ok());
  }
  // The column's sort order becomes German phone book (0x0407).
  std::string bytes = ReadFileBytes(path);
  auto file = testing::MdbFile::FromBytes(bytes);
  uint32_t tdef = 0;
  for (auto& [name, page] : file.Tables())
    if (name == "t") tdef = page;
  ASSERT_NE(tdef, 0u);
  TableDef t = file.ParseTdef(tdef);
  // Finds the sort order in the first column's descriptor. The definition starts at its page, its
  // header takes 63 bytes, each real index adds 12, and the value lies 11 bytes into the
  // descriptor. With one index that is 63 + 12 + 11 = 86 bytes from the start of the page. Only
  // the low byte has to change, as the number is stored low byte first, and the assertion confirms
  // the offset before anything is overwritten.
  size_t at = size_t(tdef) * kJet4PageSize + 63 + 12 * t.real_indexes.size() + 11;
  ASSERT_EQ(uint8_t(bytes[at]), 0x09);
  bytes[at] = 0x07;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  auto w = OpenWriter(path);
  Status s = w->InsertRow("t", {Variant("x")});
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("sort order"), std::string::npos) << s.description();
}

TEST(DatabaseWriter, GlobalMapMovesToBitmapPagesWhenTheFileOutgrowsIt) {
  std::string path = ScratchPath("big-map.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  // The second round opens the file that the first one closed, so growth also continues from a map
  // that was saved and loaded again. The limit belongs to the writer object and has to be set anew
  // after each open, before rows are added. It is 64 bytes of 8 bits, one bit per page, hence 512
  // pages.
  for (int round = 0; round < 2; ++round) {
    auto w = OpenWriter(path);
    w->SetGlobalMapInlineLimitForTesting(64);  // 512 pages
    if (round == 0) {
      ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer,[m] memo)").ok());
    }
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(w->InsertRow("t", {Variant(std::to_string(i)), Variant(std::string(3000, 'a' + i % 26))}).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  auto file = testing::MdbFile::Load(path);
  EXPECT_GT(file.page_count(), 512u);
  // The global usage map is row 0 on page 1. The word at offset 14 is that row's slot, whose low
  // 13 bits give the row's position in the page, so the mask 0x1FFF removes the flag bits. The
  // first byte of the row tells the form of the map: 0 for a bitmap stored inline and 1 for a list
  // of bitmap pages.
  const uint8_t* g = file.page(1);
  EXPECT_EQ(g[Get16(g + 14) & 0x1FFF], 1);  // reference form
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "t").size(), 400u);
}

// A global map that started past page 0 is written from page 0 again with
// every page in use marked so (the pages before its old start included).
TEST(DatabaseWriter, GlobalMapThatStartsPastPageZeroKeepsPagesInUse) {
  std::string path = CopyFixture("jet4/windowed-global-map.mdb", "windowed.mdb");
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w);
    // Building an index over the rows already there and then adding 50 more makes the writer take
    // new pages, and so use and rewrite the global map. The ids 5001 to 5050 are chosen apart from
    // the loop's small numbers.
    ASSERT_TRUE(w->Execute("CREATE INDEX [bynote] ON [kept] ([note])").ok());
    for (int i = 1; i <= 50; ++i)
      ASSERT_TRUE(w->InsertRow("kept", {Variant(std::to_string(5000 + i)), Variant("n" + std::to_string(i))}).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);
}

TEST(DatabaseWriter, WideTablesContinueTheirDefinitionOnMorePages) {
  std::string path = ScratchPath("wide.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  std::string sql = "CREATE TABLE [wide](";
  std::vector<Variant> row;
  // The column names have 34 to 36 characters, stored at two bytes each, so 200 of them need about
  // 14,000 bytes, far more than one 4096-byte page holds. Even columns are text and odd ones
  // integers, which makes the primary key an integer and the second index a mix of an integer and
  // a descending text column.
  for (int i = 0; i < 200; ++i) {
    sql += (i ? "," : "") + std::string("[a rather long column name number ") + std::to_string(i) + "] " +
           (i % 2 ? "integer" : "varchar(10)");
    row.push_back(Variant(std::to_string(i)));
  }
  sql += ",CONSTRAINT PrimaryKey primary key([a rather long column name number 1]))";
  {
    auto w = OpenWriter(path);
    Status s = w->Execute(sql);
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(w->Execute("CREATE INDEX [second] ON [wide] ( [a rather long column name number 199], "
                           "[a rather long column name number 198] DESC);").ok());
    ASSERT_TRUE(w->InsertRow("wide", row).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);
  auto file = testing::MdbFile::Load(path);
  uint32_t tdef = 0;
  for (auto& [name, page] : file.Tables())
    if (name == "wide") tdef = page;
  // The four bytes at offset 4 of a definition page name the page where the definition continues,
  // and zero marks the last one. Without this check the test could pass with a definition that
  // fits one page and never reach the case it is about.
  ASSERT_NE(Get32(file.page(tdef) + 4), 0u);  // continued
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::vector<std::string> rows = RowsAsText(*db, "wide");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 8), "0|1|2|3|");
  int status = 0;
  RunCommand("mdb-schema '" + path + "'", &status);
  EXPECT_EQ(status, 0);
}

// A table whose property list cannot be read takes no rows: they would miss
// its defaults, required columns and zero-length rules.
TEST(DatabaseWriter, RefusesRowsForATableWithUnreadableProperties) {
  std::string file = ReadFileBytes(FixturePath("jet4/compIndexTest.mdb"));
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::OpenFile(NewMemoryFile(file), "", &db).ok());
    const CatalogEntry* e = nullptr;
    for (const CatalogEntry* x : db->TableEntries())
      if (x->name == "Table1") e = x;
    ASSERT_NE(e, nullptr);
    // The loop below relies on this assertion. An empty search string matches at each position, so
    // without it the whole image would be overwritten instead of the property lists alone.
    ASSERT_FALSE(e->lvprop.empty());
    // Spoils the first byte of each copy of the property list in the image, so that no intact copy
    // is left to be read. After a hit the search goes on one byte further, and it ends because the
    // changed copies no longer match.
    for (size_t at = file.find(e->lvprop); at != std::string::npos; at = file.find(e->lvprop, at + 1)) file[at] = 'X';
  }
  const std::string path = ScratchPath("damaged-properties.mdb");
  testing::WriteFileBytes(path, file);
  auto w = OpenWriter(path);
  ASSERT_TRUE(w);
  // CD_AGENTE has a default that the row would have gone without.
  Status s = w->InsertRow("Table1", {Variant(), Variant("abc"), Variant("def")});
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.description().find("The properties of table 'Table1' cannot be read."), std::string::npos)
      << s.description();
  // Dropping a writer keeps only committed work. Nothing was committed here, so the file must be
  // identical to the damaged image, which shows that the refusal came before any change was put in
  // place.
  w.reset();
  EXPECT_EQ(ReadFileBytes(path), file);
}

// A data page of the table whose slot table runs past the page is refused
// when a row is to be added to it, never read past or written over.
TEST(DatabaseWriter, RefusesToAddRowsToADamagedDataPage) {
  std::string file = ReadFileBytes(FixturePath("jet4/compIndexTest.mdb"));
  const std::vector<uint32_t> pages = testing::TableDataPages(file, "Table1");
  ASSERT_FALSE(pages.empty());
  // Bytes 12 and 13 of a data page hold its row count. Setting both to 0xFF claims 65,535 rows,
  // whose two-byte slots from offset 14 would end at 131,084, far past the 4096-byte page. All
  // data pages of the table are changed, because the writer may choose any of them for the new
  // row.
  for (uint32_t p : pages) file[size_t(p) * kJet4PageSize + 12] = file[size_t(p) * kJet4PageSize + 13] = char(0xFF);
  const std::string path = ScratchPath("damaged-slots.mdb");
  testing::WriteFileBytes(path, file);
  auto w = OpenWriter(path);
  ASSERT_TRUE(w);
  Status s = w->InsertRow("Table1", {Variant("7"), Variant("abc"), Variant("def")});
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("impossible row count"), std::string::npos) << s.description();
  w.reset();
  EXPECT_EQ(ReadFileBytes(path), file);
}

// A moved-row mark on a row too short to say where the row went: the
// search for related rows stops with an error instead of reading past the
// page.
TEST(DatabaseWriter, DeleteRefusesAMovedRowWithoutItsPointer) {
  std::string file = ReadFileBytes(FixturePath("jet4/indexTest.mdb"));
  const std::vector<uint32_t> pages = testing::TableDataPages(file, "Table1");
  ASSERT_FALSE(pages.empty());
  // Slot 0 moved, its row empty at the very end of the page.
  const size_t slot0 = size_t(pages[0]) * kJet4PageSize + 14;
  // The page size 4096 is 0x1000, so the low byte becomes 0x00 and the high byte 0x10, joined with
  // the moved-row flag 0x40 to make 0x50. The slot then reads as a moved row that starts at offset
  // 4096. That is the end of the page, which leaves it no bytes for the pointer to its new place.
  file[slot0] = char(kJet4PageSize & 0xFF);
  file[slot0 + 1] = char(((kJet4PageSize >> 8) & 0x1F) | 0x40);
  const std::string path = ScratchPath("damaged-moved-row.mdb");
  testing::WriteFileBytes(path, file);
  auto w = OpenWriter(path);
  ASSERT_TRUE(w);
  // Table1 refers to Table2: its rows are searched first.
  Status s = w->Execute("DELETE FROM [Table2]");
  EXPECT_EQ(s.code(), kErrFail) << s.description();
  EXPECT_NE(s.description().find("(page " + std::to_string(pages[0]) + ", row 0) is a pointer too short to read."),
            std::string::npos)
      << s.description();
  w.reset();
  EXPECT_EQ(ReadFileBytes(path), file);
}

TEST(DatabaseWriter, ChangesAnAccessFileAndLeavesTheRestAsItWas) {
  std::string path = CopyFixture("jet4/indexTest.mdb", "access-edit.mdb");
  // Keeps the text of two tables and a system table as they were before the edit. After the writer
  // has dropped, created and inserted elsewhere in the file, Table1 and the system table must read
  // the same, and Table3 must differ by the one added row only.
  std::vector<std::string> table1, table3, nav;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    table1 = RowsAsText(*db, "Table1");
    table3 = RowsAsText(*db, "Table3");
    nav = RowsAsText(*db, "MSysNavPaneGroups");
  }
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w);
    long affected = 0;
    // Table2 is referenced by Table1: Jet refuses.
    EXPECT_EQ(w->Execute("DROP TABLE [Table2]").code(), kErrFail);
    EXPECT_EQ(affected, 0);
    // A table name already taken and a constraint that does not exist are errors in the command
    // itself. They carry a different code from the drop of Table2 above, which is a well-formed
    // statement that the relationship forbids.
    EXPECT_EQ(w->Execute("CREATE TABLE [Table1]([x] integer)").code(), kErrInCommand);
    EXPECT_EQ(w->Execute("ALTER TABLE [Table1]DROP CONSTRAINT [nosuch]").code(), kErrInCommand);
    // The order is essential: with the constraint gone nothing refers to Table2 any more, and the
    // drop that was refused a moment ago now succeeds in the same run.
    Status s = w->Execute("ALTER TABLE [Table1]DROP CONSTRAINT [Table2Table1]");
    ASSERT_TRUE(s.ok()) << s.description();
    s = w->Execute("DROP TABLE [Table2]");
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(w->Execute("CREATE TABLE [t4]([id] integer,[name] varchar(20),CONSTRAINT PrimaryKey primary key([id]));").ok());
    ASSERT_TRUE(w->InsertRow("t4", {Variant("1"), Variant("one")}).ok());
    // Rows into an Access table with an index tree already there.
    std::vector<Variant> extra = {Variant("9001"), Variant("added")};
    s = w->InsertRow("Table3", extra);
    ASSERT_TRUE(s.ok()) << s.description();
    EXPECT_EQ(w->InsertRow("Table3", extra).code(), kErrFail);  // duplicate primary key
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(TableNames(*db), (std::vector<std::string>{"Table1", "Table3", "t4"}));
  EXPECT_EQ(RowsAsText(*db, "Table1"), table1);
  EXPECT_EQ(RowsAsText(*db, "MSysNavPaneGroups"), nav);
  table3.push_back("9001|added|");
  EXPECT_EQ(RowsAsText(*db, "Table3"), table3);
  std::vector<Relationship> rels;
  ASSERT_TRUE(db->Relationships(&rels).ok());
  std::vector<std::string> names;
  for (const Relationship& r : rels) names.push_back(r.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Table2Table1"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Table3Table1"), 1);
  // The remaining foreign-key pair still points at each other after the
  // renumbering of Table1's indexes.
  std::shared_ptr<const TableInfo> t1, t3;
  ASSERT_TRUE(db->GetTable("Table1", &t1).ok());
  ASSERT_TRUE(db->GetTable("Table3", &t3).ok());
  // Both pointers refer to entries inside the table definitions and stay valid because t1 and t3
  // keep those alive. Each loop keeps the last foreign key it meets. With Table2Table1 removed,
  // the name check below confirms that the one found in Table1 is the relationship with Table3.
  const LogicalIndex *fk1 = nullptr, *fk3 = nullptr;
  for (const LogicalIndex& l : t1->def.logical_indexes)
    if (l.kind == IndexKind::kForeignKey) fk1 = &l;
  for (const LogicalIndex& l : t3->def.logical_indexes)
    if (l.kind == IndexKind::kForeignKey) fk3 = &l;
  ASSERT_TRUE(fk1 && fk3);
  EXPECT_EQ(fk1->name, "Table3Table1");
  // Each side of a relationship stores the number of its partner index in the other table.
  // Removing one index of Table1 shifts the numbers of others, so the entry in Table3 has to be
  // updated as well, although no statement ever named that index. Checking both directions catches
  // a change made on one side only.
  EXPECT_EQ(fk1->fk_other_index, int32_t(fk3->number));
  EXPECT_EQ(fk3->fk_other_index, int32_t(fk1->number));
  // Sorted, the index numbers of Table1 must be 0, 1, 2 and so on without a gap or a repeat. A
  // number left unused by the dropped constraint would make one of the entries larger than its
  // position.
  for (size_t i = 0; i < t1->def.logical_indexes.size(); ++i) {
    std::vector<uint32_t> numbers;
    for (const LogicalIndex& l : t1->def.logical_indexes) numbers.push_back(l.number);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers[i], i);
  }
  int status = 0;
  RunCommand("mdb-schema '" + path + "'", &status);
  EXPECT_EQ(status, 0);
}

// A rename writes the table's catalog row again under the new name: rows,
// indexes, column properties and permissions stay with the table.
TEST(DatabaseWriter, RenamesATableWithEverythingItHolds) {
  std::string path = CopyFixture("jet4/indexTest.mdb", "access-rename.mdb");
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Execute("CREATE TABLE [t4]([id] integer,[name] varchar(20) NOT NULL DEFAULT 'none',"
                           "CONSTRAINT PrimaryKey primary key([id]));")
                    .ok());
    ASSERT_TRUE(w->Execute("CREATE UNIQUE INDEX [byname] ON [t4] ([name]);").ok());
    ASSERT_TRUE(w->InsertRow("t4", {Variant("1"), Variant("one")}).ok());
    // Only the id is given, so the name takes its default 'none'. This later shows that values
    // filled in before the rename are kept, and it also puts a second key into the unique index.
    ASSERT_TRUE(w->InsertRow("t4", {Variant("2")}).ok());
    struct Refused {
      const char* from;
      const char* to;
      uint32_t code;
    };
    // Two kinds of refusal. A new name that differs from an existing one only in case, a new name
    // with the system prefix, and an unknown source table are errors in the command. Renaming a
    // table that takes part in a relationship or a system table is a valid request that is
    // refused, with kErrFail.
    for (const Refused& r : {Refused{"t4", "TABLE1", kErrInCommand}, Refused{"t4", "MSysMine", kErrInCommand},
                             Refused{"nosuch", "x", kErrInCommand}, Refused{"Table2", "x", kErrFail},
                             Refused{"MSysObjects", "x", kErrFail}}) {
      EXPECT_EQ(w->RenameTable(r.from, r.to).code(), r.code) << r.from << " -> " << r.to;
    }
    Status s = w->RenameTable("t4", "Moved here");
    ASSERT_TRUE(s.ok()) << s.description();
    // The old name stops working at once, within the same run and before any commit, and the new
    // name takes rows immediately. The lookup of tables by name must therefore follow the rename
    // and not keep the old entry.
    EXPECT_EQ(w->InsertRow("t4", {Variant("3")}).code(), kErrInCommand);
    ASSERT_TRUE(w->InsertRow("Moved here", {Variant("3"), Variant("three")}).ok());
    EXPECT_EQ(w->InsertRow("Moved here", {Variant("4"), Variant("ONE")}).code(), kErrFail) << "the unique index";
    ASSERT_TRUE(w->Close().ok());
  }
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(TableNames(*db), (std::vector<std::string>{"Table1", "Table2", "Table3", "Moved here"}));
  EXPECT_EQ(RowsAsText(*db, "Moved here"), (std::vector<std::string>{"1|one|", "2|none|", "3|three|"}));
  std::shared_ptr<const TableInfo> moved;
  ASSERT_TRUE(db->GetTable("Moved here", &moved).ok());
  EXPECT_EQ(moved->def.logical_indexes.size(), 2u);
  const Property* required = moved->properties.Find("name", "Required");
  ASSERT_NE(required, nullptr);
  EXPECT_TRUE(required->value.AsBool());
  int status = 0;
  const std::string tables = RunCommand("mdb-tables -1 '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(tables.find("Moved here"), std::string::npos) << tables;
  EXPECT_EQ(tables.find("t4"), std::string::npos) << tables;
}

TEST(DatabaseWriter, EnforcesRelationships) {
  std::string path = CopyFixture("jet4/indexTest.mdb", "access-ri.mdb");
  auto w = OpenWriter(path);
  ASSERT_TRUE(w);
  // Table1.otherfk2 must name a Table3 row.
  std::vector<Variant> orphan = {Variant("5000"), Variant::MakeNull(), Variant("777777"), Variant("x"),
                                 Variant::MakeNull()};
  // The third value names a Table3 row that does not exist, so the insert fails. Set to NULL, the
  // same row is accepted, because a NULL foreign key refers to nothing and needs no partner.
  Status s = w->InsertRow("Table1", orphan);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("related record is required in table 'Table3'"), std::string::npos) << s.description();
  orphan[2] = Variant::MakeNull();
  s = w->InsertRow("Table1", orphan);
  EXPECT_TRUE(s.ok()) << s.description();
  ASSERT_TRUE(w->Commit().ok());
  // Table3Table1 does not cascade deletes and Table1 refers to Table3 rows;
  // Table2Table1 does, so Table1's rows that name a Table2 row go with it.
  long affected = 0;
  s = w->Execute("DELETE FROM [Table3]", &affected);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("includes related records"), std::string::npos) << s.description();
  // The lower-case keywords, the bracket directly after "from" and the trailing space are
  // deliberate and show that the statement parser accepts such spelling. The refused delete before
  // it removed nothing, so the cascade here still starts from the full tables.
  ASSERT_TRUE(w->Execute("delete from[Table2] ", &affected).ok());
  EXPECT_GT(affected, 0);
  ASSERT_TRUE(w->Close().ok());
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "Table2").size(), 0u);
  // The row with id 5000 survives the cascade because its foreign keys are NULL. It is also the
  // only one left, so each of the other rows of Table1 named a row of Table2.
  EXPECT_EQ(RowsAsText(*db, "Table1"), std::vector<std::string>{"5000|NULL|NULL|x|NULL|"});
}

TEST(DatabaseWriter, KeepsThePasswordOfAProtectedFile) {
  std::string path = ScratchPath("protected.mdb");
  NewDatabaseOptions options;
  options.password = "s3cret";
  ASSERT_TRUE(CreateEmptyDatabase(path, options).ok());
  std::unique_ptr<DatabaseWriter> w;
  // The refused attempt comes first on purpose. It must leave no lock behind, since the next
  // statement opens the same file for writing with the right password.
  EXPECT_EQ(DatabaseWriter::Open(path, "wrong", &w).code(), kErrAuthFailed);
  ASSERT_TRUE(DatabaseWriter::Open(path, "s3cret", &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([a] integer)").ok());
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  std::unique_ptr<Database> db;
  EXPECT_EQ(Database::Open(path, "", &db).code(), kErrAuthFailed);
  ASSERT_TRUE(Database::Open(path, "s3cret", &db).ok());
  EXPECT_EQ(TableNames(*db), std::vector<std::string>{"t"});
}

TEST(DatabaseWriter, RefusedRowsLeaveNoTrace) {
  std::string path = ScratchPath("refused.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer,[name] varchar(3),[d] datetime,CONSTRAINT PrimaryKey primary key([id]))").ok());
  struct Case {
    std::vector<Variant> row;
  } refused[] = {
      {{Variant::MakeNull(), Variant("a"), Variant()}},            // NULL primary key
      {{Variant("1"), Variant("abcd"), Variant()}},                // text too long
      {{Variant("x"), Variant("a"), Variant()}},                   // not a number
      {{Variant("99999999999"), Variant("a"), Variant()}},         // overflow
      {{Variant("2"), Variant("a"), Variant("2001-02-30")}},       // no such date
  };
  for (const Case& c : refused) EXPECT_FALSE(w->InsertRow("t", c.row).ok());
  ASSERT_TRUE(w->InsertRow("t", {Variant("1"), Variant("abc"), Variant("2001-02-03")}).ok());
  EXPECT_FALSE(w->InsertRow("t", {Variant("1"), Variant("b"), Variant()}).ok());  // duplicate, same transaction
  // Keys out of order, then a duplicate of an earlier one.
  ASSERT_TRUE(w->InsertRow("t", {Variant("7"), Variant("c"), Variant()}).ok());
  // Key 4 arrives after 7, so the index cannot rely on rows coming in ascending order. Both 7 and
  // 4 are then offered again, which checks that a duplicate is found whether its first copy was
  // the highest key so far or a lower one, and while none of the rows is committed.
  ASSERT_TRUE(w->InsertRow("t", {Variant("4"), Variant("d"), Variant()}).ok());
  EXPECT_FALSE(w->InsertRow("t", {Variant("7"), Variant("e"), Variant()}).ok());
  EXPECT_FALSE(w->InsertRow("t", {Variant("4"), Variant("e"), Variant()}).ok());
  EXPECT_EQ(w->InsertRow("nosuch", {}).code(), kErrInCommand);
  // A row larger than a page is refused; its memo would have left the row.
  std::string columns;
  // Twenty columns of 255 characters need at least 5,100 bytes, more than a 4096-byte page holds
  // even at one byte per character. With those columns NULL the same 5,000-character memo is
  // accepted, since it is stored outside the row.
  for (int i = 0; i < 20; ++i) columns += "[c" + std::to_string(i) + "] varchar(255),";
  ASSERT_TRUE(w->Execute("CREATE TABLE [wide](" + columns + "[m] memo)").ok());
  const std::string memo(5000, 'm');
  std::vector<Variant> wide(20, Variant(std::string(255, 'x')));
  wide.push_back(Variant(memo));
  EXPECT_FALSE(w->InsertRow("wide", wide).ok());
  // The assign shrinks the vector from 21 entries back to 20, so that the memo pushed next lands
  // in the last column again.
  wide.assign(20, Variant::MakeNull());
  wide.push_back(Variant(memo));
  ASSERT_TRUE(w->InsertRow("wide", wide).ok());
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  // The rows are listed as they were inserted, 1, 7, 4, and not in key order, since the scan
  // follows the data pages and not the index. None of the refused rows appears.
  EXPECT_EQ(RowsAsText(*db, "t"), (std::vector<std::string>{"1|abc|2001-02-03 00:00:00|", "7|c|NULL|", "4|d|NULL|"}));
  std::string nulls;
  for (int i = 0; i < 20; ++i) nulls += "NULL|";
  EXPECT_EQ(RowsAsText(*db, "wide"), std::vector<std::string>{nulls + memo + "|"});
}

// Values a column cannot hold are refused with Jet's error, whatever part of
// them would fit.
TEST(DatabaseWriter, RefusesValuesTheColumnCannotHold) {
  std::string path = ScratchPath("refused-values.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([money] currency,[whole] decimal(28,0),[when] datetime,[r] real,"
                         "[txt] varchar(20),[fx] char(4))")
                  .ok());
  struct Case {
    // The position of the column under test, from 0 for money to 5 for fx. The limits are tight
    // where a type has an exact edge. Currency is a 64-bit count of ten-thousandths that ends at
    // 922337203685477.5807, so the first case is one step too far, and the second is one step
    // below the minimum ending in .5808. For decimal(28,0) the value 1e28 is the first with 29
    // digits. A real ends near 3.4e38.
    size_t column;
    const char* value;
    const char* error;  // the start of the message
  } refused[] = {
      {0, "922337203685477.5808", "Overflow"},
      {0, "-922337203685477.5809", "Overflow"},
      {0, "1e30", "Overflow"},
      {0, "12,5", "Data type mismatch"},
      {1, "1e28", "Overflow"},
      {1, "99999999999999999999999999999", "Overflow"},
      {2, "10:30 garbage", "Data type mismatch"},
      {2, "2020-01-01 12:00:00.", "Data type mismatch"},
      {2, "2020-01-01 13:00 PM", "Data type mismatch"},
      {2, "2020-01-01 10:30:00 XM", "Data type mismatch"},
      {2, "2020-01-01 24:00", "Data type mismatch"},
      {2, "2020-1-1 10:61", "Data type mismatch"},
      {3, "3.5e38", "Overflow"},
      {4, "\xC3\x28", "The value for field 'txt' is not valid UTF-8"},
      {4, "ab\xED\xA0\x80", "The value for field 'txt' is not valid UTF-8"},  // a surrogate
      {4, "\xC0\xAF", "The value for field 'txt' is not valid UTF-8"},         // overlong
      {4, "abc\xE4\xB8", "The value for field 'txt' is not valid UTF-8"},       // cut short
      // After U+FEFF, characters with a zero byte (U+4E00, U+0100) have no stored form.
      {4, "\xEF\xBB\xBF\xE4\xB8\x80", "The value for field 'txt' starts with U+FEFF"},
      {4, "\xEF\xBB\xBF" "a\xC4\x80", "The value for field 'txt' starts with U+FEFF"},
      {5, "\xEF\xBB\xBF" "a", "The fixed-length field 'fx'"},
  };
  for (const Case& c : refused) {
    std::vector<Variant> row(6, Variant::MakeNull());
    // The other five columns stay NULL, so a refusal can only come from the value under test.
    row[c.column] = Variant(c.value);
    Status s = w->InsertRow("t", row);
    EXPECT_FALSE(s.ok()) << c.value;
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix. The rest of the message is left open.
    EXPECT_EQ(s.description().rfind(c.error, 0), 0u) << c.value << ": " << s.description();
  }
  ASSERT_TRUE(w->Close().ok());
}

// An index page whose entries are too short for their row pointers is
// reported as damage, not read beyond its entries.
TEST(DatabaseWriter, DamagedIndexPagesAreReportedNotRead) {
  std::string path = ScratchPath("damaged-index.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer,CONSTRAINT PrimaryKey primary key([id]))").ok());
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(w->InsertRow("t", {Variant(std::to_string(i))}).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  uint32_t root = 0;
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    std::shared_ptr<const TableInfo> info;
    ASSERT_TRUE(db->GetTable("t", &info).ok());
    // The table has a single index and three short keys, so its root page is itself the leaf. The
    // page type is asserted below before the patch, because the offsets used there are those of an
    // index page.
    ASSERT_EQ(info->def.real_indexes.size(), 1u);
    root = info->def.real_indexes[0].root_page;
  }
  std::string image = ReadFileBytes(path);
  uint8_t* leaf = reinterpret_cast<uint8_t*>(image.data()) + size_t(root) * kJet4PageSize;
  ASSERT_EQ(leaf[0], kPageIndexLeaf);
  // Byte 27 is the first byte of the bit mask that marks where the entries of an index page end.
  // Setting bit 1 cuts the first entry off after one byte, which is too short for the row pointer
  // that closes each leaf entry. The other bits are kept, so the rest of the page still looks
  // normal.
  leaf[27] |= 0x02;  // an entry of one byte at the start
  testing::WriteFileBytes(path, image);
  // Opening must still succeed, since the damage sits inside one index page and is met only when
  // that page is read.
  auto w = OpenWriter(path);
  ASSERT_NE(w, nullptr);
  Status s = w->InsertRow("t", {Variant("9")});  // its unique check reads the leaf
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_NE(s.description().find("damaged"), std::string::npos) << s.description();
}

// A leaf chain that runs in a circle stops the rebuild of its index with an
// error instead of adding the same entries for ever.
TEST(DatabaseWriter, IndexLeafChainInACircleIsReported) {
  std::string path = ScratchPath("circle.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer,CONSTRAINT PrimaryKey primary key([id]))").ok());
    for (int i = 1; i <= 2000; ++i) ASSERT_TRUE(w->InsertRow("t", {Variant(std::to_string(i))}).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  std::string image = ReadFileBytes(path);
  auto file = testing::MdbFile::FromBytes(image);
  uint32_t tdef = 0;
  for (auto& [name, page] : file.Tables())
    if (name == "t") tdef = page;
  ASSERT_NE(tdef, 0u);
  const uint32_t root = file.ParseTdef(tdef).real_indexes.at(0).root_page;
  // The levels are listed from the root downwards, so the last one holds the leaves in key order.
  // At least two levels are required: with a root that is its own leaf there would be no chain to
  // bend into a circle.
  auto walk = testing::WalkIndexTree([&](uint32_t n) { return file.page(n); }, root, tdef);
  ASSERT_GE(walk.level_pages.size(), 2u) << "the index needs more than one leaf";
  // The first leaf names itself as its successor.
  auto* base = reinterpret_cast<uint8_t*>(image.data());
  const uint32_t first = walk.level_pages.back().at(0);
  // Offset 16 of an index page holds the number of the next leaf. Pointing it at the page itself
  // makes a walk along the chain visit the same leaf without end, while the tree above the leaves
  // stays intact.
  Put32(base + size_t(first) * kJet4PageSize + 16, first);
  testing::WriteFileBytes(path, image);
  auto w = OpenWriter(path);
  ASSERT_NE(w, nullptr);
  // The insert succeeds because the circle does not stand in the way of adding a row. It is met at
  // Close, where the index is rebuilt from its existing leaves, and the error has to surface
  // there.
  ASSERT_TRUE(w->InsertRow("t", {Variant("5000")}).ok());
  EXPECT_EQ(w->Close().code(), kErrFail);
}

// Hidden copies of the file left in its folder.
size_t Leftovers(const std::string& path) {
  // The qualified name calls the helper of the test library and not this function again. It looks
  // at the whole folder that contains the file, so a copy left by any writer in that folder is
  // counted.
  return testing::Leftovers(std::filesystem::path(path).parent_path()).size();
}

// 300 rows into table a, committed in three batches.
int AddRows(DatabaseWriter& w, int* done = nullptr) {
  // Returns 0 when all is stored, 2 for a refused row and 3 for a failed commit. It reports by
  // code instead of a test assertion because it also runs in a forked child, whose recorded
  // failures the parent would never see. The batches are filled with k, l and m.
  for (int batch = 0; batch < 3; ++batch) {
    for (int i = 0; i < 100; ++i)
      if (!w.InsertRow("a", {Variant(), Variant(std::string(300, char('k' + batch)))}).ok()) return 2;
    if (!w.Commit().ok()) return 3;
    if (done) *done = batch + 1;
  }
  return 0;
}

void KillAt(CommitStage stage, CommitStage at) {
  // SIGKILL cannot be caught, so the process ends at this very stage without running destructors
  // or any other cleanup, as it would after a crash.
  if (stage == at) ::raise(SIGKILL);
}

TEST(DatabaseWriter, DeleteAndDropFreeTheirPagesAndAKilledRunLeavesTheOldOrTheNewFile) {
  std::string path = ScratchPath("delete.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  {
    auto w = OpenWriter(path);
    ASSERT_TRUE(w->Execute("CREATE TABLE [a]([id] identity,[m] memo,CONSTRAINT PrimaryKey primary key([id]))").ok());
    ASSERT_TRUE(w->Execute("CREATE TABLE [b]([id] integer)").ok());
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(w->InsertRow("a", {Variant(), Variant(std::string(200, 'x'))}).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  const std::string before = ReadFileBytes(path);
  // The same run completed, on a copy.
  std::string copy = ScratchPath("delete-complete.mdb");
  std::filesystem::copy_file(path, copy);
  {
    auto w = OpenWriter(copy);
    ASSERT_EQ(AddRows(*w), 0);
    ASSERT_TRUE(w->Close().ok());
  }
  // The bytes a completed run produces are the yardstick for a child killed after the rename. This
  // works only as long as the same statements on the same file give the same bytes, so anything
  // that varies between runs, such as a time stamp written at Close, would break the comparison.
  const std::string completed = ReadFileBytes(copy);
  ASSERT_NE(completed, before);

  // A child runs it and is killed: by another process while it adds rows
  // (after some commits), or at the stages of its final commit.
  enum class Kill { kWhileAdding, kBeforeRename, kAfterRename };
  for (Kill kill : {Kill::kWhileAdding, Kill::kBeforeRename, Kill::kAfterRename}) {
    SCOPED_TRACE(int(kill));
    // The pipe lets the parent wait until the child has made its commits, so the kill does not
    // depend on timing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child inherits a copy of the output buffers. Emptying them before the fork keeps text
    // from being printed by both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      std::unique_ptr<DatabaseWriter> w;
      if (!DatabaseWriter::Open(path, "", &w).ok()) _exit(2);
      if (kill == Kill::kWhileAdding) {
        // Sends one byte once the three batches are committed, then keeps adding uncommitted rows
        // until the parent kills the process. The kill therefore lands in the middle of work,
        // after some commits.
        if (AddRows(*w) != 0 || write(ready[1], "x", 1) != 1) _exit(3);
        for (;;) w->InsertRow("a", {Variant(), Variant("more")});
      }
      if (AddRows(*w) != 0) _exit(3);
      // The hook is set after AddRows, so the commits in there cannot trigger it and only the one
      // in Close can. The plus sign turns each lambda into a plain function pointer, which gives
      // both branches of the conditional the same type. For that reason the lambdas capture
      // nothing and name their stage directly.
      SetCommitHookForTesting(kill == Kill::kBeforeRename
                                  ? +[](CommitStage s) { KillAt(s, CommitStage::kSynced); }
                                  : +[](CommitStage s) { KillAt(s, CommitStage::kRenamed); });
      w->Close();
      // Reached only if the hook did not kill the process, in which case the check for SIGKILL in
      // the parent fails. The underscore version leaves without running exit handlers copied from
      // the parent.
      _exit(4);
    }
    // The parent has to give up its own write end. If the child quits early, the read below then
    // returns 0 and the test fails, instead of waiting for ever on a pipe that still has a writer.
    close(ready[1]);
    if (kill == Kill::kWhileAdding) {
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1) << "the writer did not get going";
      ::kill(pid, SIGKILL);
    }
    close(ready[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Commits alone do not touch the file: a child killed while adding, or just before the rename,
    // leaves the old bytes although three batches were committed. Only after the rename is the new
    // content there, and then it is complete.
    EXPECT_EQ(ReadFileBytes(path), kill == Kill::kAfterRename ? completed : before);
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    db.reset();
    if (kill == Kill::kAfterRename) {  // back to the start for the next case
      std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    }
  }
  {
    auto w = OpenWriter(path);  // also clears the killed writers' copies
    long affected = 0;
    ASSERT_TRUE(w->Execute("DELETE FROM [a]", &affected).ok());
    // The 500 rows of the starting file, and not 800, which shows that none of the killed runs'
    // rows are present after the file has been put back.
    EXPECT_EQ(affected, 500);
    ASSERT_TRUE(w->InsertRow("a", {Variant(), Variant("after")}).ok());
    ASSERT_TRUE(w->Execute("DROP TABLE [b]").ok());
    // Dropping the table a second time is an error in the command, because the name is already
    // gone within this run. A system table exists but may not be dropped, which gives the other
    // code.
    EXPECT_EQ(w->Execute("DROP TABLE [b]").code(), kErrInCommand);
    EXPECT_EQ(w->Execute("DROP TABLE [MSysObjects]").code(), kErrFail);
    ASSERT_TRUE(w->Close().ok());
  }
  EXPECT_EQ(Leftovers(path), 0u);
  CheckFile(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "a"), std::vector<std::string>{"501|after|"});  // autonumbers go on after DELETE
  EXPECT_EQ(TableNames(*db), std::vector<std::string>{"a"});
}

// Two tables of 400 rows: a (a primary key, memos stored on long-value
// pages) filled and committed before b (text and an index).
std::string TwoTables(const std::string& name) {
  std::string path = ScratchPath(name);
  EXPECT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  EXPECT_TRUE(w->Execute("CREATE TABLE [a]([id] integer,[m] memo,CONSTRAINT PrimaryKey primary key([id]))").ok());
  EXPECT_TRUE(w->Execute("CREATE TABLE [b]([id] integer,[name] varchar(40))").ok());
  EXPECT_TRUE(w->Execute("CREATE INDEX [byname] ON [b] ([name])").ok());
  for (int i = 0; i < 400; ++i)
    EXPECT_TRUE(w->InsertRow("a", {Variant(std::to_string(i)), Variant(std::string(300, char('a' + i % 26)))}).ok());
  // Committing here makes table a take its pages before b starts to grow, so b's last data page
  // comes after a's own. The tests that cut the file at that page, or add it to a's map, depend on
  // this order.
  EXPECT_TRUE(w->Commit().ok());
  for (int i = 0; i < 400; ++i)
    EXPECT_TRUE(w->InsertRow("b", {Variant(std::to_string(i)), Variant("row " + std::to_string(i))}).ok());
  EXPECT_TRUE(w->Close().ok());
  return path;
}

// A file cut short (an interrupted copy) or grown by a piece of a page is
// refused for writing before anything is written: new pages would take the
// numbers its maps still claim, and a partial last page is no free space.
TEST(DatabaseWriter, ADamagedOrCutShortFileIsRefusedForWriting) {
  const std::string path = TwoTables("cut.mdb");
  const std::string whole = ReadFileBytes(path);
  const std::vector<uint32_t> b_pages = testing::TableDataPages(whole, "b");
  ASSERT_FALSE(b_pages.empty());
  struct Case {
    const char* what;
    std::string file;
    std::string error;  // after "the file is damaged or cut short: "
  };
  // The byte offset of b's last data page is also the length of the shortened file. If that page
  // is number 90, the file keeps pages 0 to 89, which are 90 pages, while b's map still names page
  // 90. That is why the expected message shows the same number twice.
  const size_t at_page = size_t(b_pages.back()) * kJet4PageSize;
  const Case cases[] = {
      {"cut by 1,000 bytes", whole.substr(0, whole.size() - 1000),
       "its size, " + std::to_string(whole.size() - 1000) + " bytes, is not a whole number of 4096-byte pages."},
      {"cut at a page boundary", whole.substr(0, at_page),
       "table 'b': a usage map names page " + std::to_string(b_pages.back()) + ", but the file has " +
           std::to_string(b_pages.back()) + " pages."},
      {"1,000 bytes added", whole + std::string(1000, 'x'),
       "its size, " + std::to_string(whole.size() + 1000) + " bytes, is not a whole number of 4096-byte pages."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFileBytes(path, c.file);
    std::unique_ptr<DatabaseWriter> w;
    Status s = DatabaseWriter::Open(path, "", &w);
    EXPECT_EQ(s.code(), kErrFail);
    EXPECT_EQ(s.description(), "Could not use '" + path + "'; the file is damaged or cut short: " + c.error);
    EXPECT_FALSE(w);
    // Compares inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // database files.
    EXPECT_TRUE(ReadFileBytes(path) == c.file) << "the file changed";
    EXPECT_EQ(Leftovers(path), 0u);
  }
}

// Sets the bit of `page` in the inline usage map a table's definition names
// at `map_at` (an offset in the definition: 55 its rows, or a memo column's
// map in the long-value list).
void AddPageToMap(std::string& file, uint32_t tdef, size_t map_at, uint32_t page) {
  auto* f = reinterpret_cast<uint8_t*>(file.data());
  // The four bytes name a page and a row on it. The row's slot gives its position, and the row
  // itself holds a form byte, the number of the first page covered and, from byte 5, one bit per
  // page. For page 90 in a map that starts at 0, bit 90 lies in byte 5 + 11 = 16 as bit 2, so 4 is
  // added there. The page must lie within the range the map covers, as no check is made here.
  const RowRef ref = RowRef::FromLe(Get32(f + size_t(tdef) * kJet4PageSize + map_at));
  uint8_t* p = f + size_t(ref.page) * kJet4PageSize;
  uint8_t* row = p + (Get16(p + 14 + 2 * ref.row) & 0x1FFF);
  ASSERT_EQ(row[0], 0) << "an inline map";
  const uint32_t bit = page - Get32(row + 1);
  row[5 + bit / 8] = uint8_t(row[5 + bit / 8] | (1u << (bit % 8)));
}

// A usage map that names a page of another table: dropping or emptying
// the table must not free that page (the next table would be written over
// the other table's rows). The statement fails, the run goes on, and the
// file stays as it was.
TEST(DatabaseWriter, PagesOfAnotherTableAreNeverFreed) {
  const std::string made = TwoTables("foreign.mdb");
  std::string damaged = ReadFileBytes(made);
  const uint32_t foreign = testing::TableDataPages(damaged, "b").front();
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(made, "", &db).ok());
  std::shared_ptr<const TableInfo> a;
  ASSERT_TRUE(db->GetTable("a", &a).ok());
  const std::vector<std::string> b_rows = RowsAsText(*db, "b");
  ASSERT_EQ(b_rows.size(), 400u);
  const ColumnDef& memo = a->def.columns[size_t(FindColumn(a->def, "m"))];
  ASSERT_FALSE(memo.lv_owned_map.null());
  // Where the memo column's owned map is named in a's definition.
  const std::string tdef = damaged.substr(size_t(a->def.tdef_page) * kJet4PageSize, kJet4PageSize);
  // Rebuilds the reference to the memo column's map in its stored form and searches for it in the
  // definition page. The search runs from the end because the long-value list comes late in the
  // definition, and the same four bytes might occur by chance earlier on.
  std::string ref(4, '\0');
  Put32(reinterpret_cast<uint8_t*>(ref.data()), memo.lv_owned_map.ToLe());
  const size_t lv_map_at = tdef.rfind(ref);
  ASSERT_NE(lv_map_at, std::string::npos);
  // Closes the reader before the copies are made. The table description in a is held by its own
  // shared pointer and stays usable for the cases below.
  db.reset();

  struct Case {
    const char* statement;
    size_t map_at;
    std::string error;
  };
  const std::string page = "page " + std::to_string(foreign);
  // The same foreign page is listed once among a's data pages, through the map named at offset 55,
  // and once among its long-value pages. Both statements free pages, so both have to notice the
  // second owner. Messages are matched in part, because the DELETE case gives only a fragment.
  const Case cases[] = {
      {"DROP TABLE [a]", 55, "The file is damaged: " + page + ", which table 'a' lists among its data pages, is a data "
                             "page of table 'b'; it was left as it was."},
      {"DELETE FROM [a]", 55, "belongs to another table"},
      {"DROP TABLE [a]", lv_map_at, "The file is damaged: " + page + ", which table 'a' lists among its long-value "
                                    "pages, is a data page of table 'b'; it was left as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + " at " + std::to_string(c.map_at));
    std::string file = ReadFileBytes(made);
    AddPageToMap(file, a->def.tdef_page, c.map_at, foreign);
    const std::string path = ScratchPath("foreign-copy.mdb");
    testing::WriteFileBytes(path, file);
    {
      auto w = OpenWriter(path);
      ASSERT_TRUE(w);
      Status s = w->Execute(c.statement);
      EXPECT_EQ(s.code(), kErrFail);
      EXPECT_NE(s.description().find(c.error), std::string::npos) << s.description();
      // The failed statement is undone by itself, so the run may still be closed with success.
      // With nothing left to store, the file must keep the damaged bytes it was opened with.
      ASSERT_TRUE(w->Close().ok());
    }
    EXPECT_TRUE(ReadFileBytes(path) == file) << "the file changed";
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    EXPECT_EQ(RowsAsText(*db, "b"), b_rows);
    db.reset();
  }
}

// Two tables whose memos lie on long-value pages, each with a primary key.
std::string TwoMemoTables(const std::string& name) {
  std::string path = ScratchPath(name);
  EXPECT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  for (const char* t : {"a", "b"}) {
    EXPECT_TRUE(w->Execute(std::string("CREATE TABLE [") + t +
                           "]([id] integer,[m] memo,CONSTRAINT PrimaryKey primary key([id]))")
                    .ok());
    // The fill letter starts from the table's own name, so row 0 has a memo of a's in one table
    // and of b's in the other. Rows with the same id therefore differ between the tables, and a
    // page swapped between them would show when the rows are compared.
    for (int i = 0; i < 100; ++i)
      EXPECT_TRUE(w->InsertRow(t, {Variant(std::to_string(i)), Variant(std::string(500, char(t[0] + i % 20)))}).ok());
  }
  EXPECT_TRUE(w->Close().ok());
  return path;
}

// A new table of 300 rows whose memos lie on long-value pages: it takes
// the free pages there are.
void AddFilledTable(DatabaseWriter& w, const std::string& name) {
  ASSERT_TRUE(w.Execute("CREATE TABLE [" + name + "]([id] integer,[m] memo)").ok());
  // 300 memos of 700 characters make 210,000 characters, more than 51 pages even at one byte each.
  // That is enough demand to draw in pages that were wrongly marked free. The function returns
  // nothing so that it can use ASSERT, and callers wrap it in ASSERT_NO_FATAL_FAILURE to stop with
  // it.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(w.InsertRow(name, {Variant(std::to_string(i)), Variant(std::string(700, 'c'))}).ok());
}

// Structures of one table that name a page or a usage map of another, as
// in a damaged file: whatever touches the damaged table fails and leaves
// the other table's pages as they were, neither freed (for new rows to
// take, in this run or a later one) nor written.
TEST(DatabaseWriter, PagesAndMapsThatTwoTablesNameAreLeftAlone) {
  const std::string made = TwoMemoTables("shared.mdb");
  const std::string original = ReadFileBytes(made);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(made, "", &db).ok());
  std::shared_ptr<const TableInfo> a, b;
  ASSERT_TRUE(db->GetTable("a", &a).ok());
  ASSERT_TRUE(db->GetTable("b", &b).ok());
  const std::vector<std::string> a_rows = RowsAsText(*db, "a"), b_rows = RowsAsText(*db, "b");
  std::vector<uint32_t> b_memo_pages;
  ASSERT_TRUE(ReadUsageMap(db->pager(), db->version(), b->def.columns[1].lv_owned_map, &b_memo_pages).ok());
  ASSERT_FALSE(b_memo_pages.empty());
  db.reset();
  // Where a's definition names its memo column's map.
  const std::string a_tdef = original.substr(size_t(a->def.tdef_page) * kJet4PageSize, kJet4PageSize);
  std::string ref(4, '\0');
  Put32(reinterpret_cast<uint8_t*>(ref.data()), a->def.columns[1].lv_owned_map.ToLe());
  const size_t lv_map_at = a_tdef.rfind(ref);
  ASSERT_NE(lv_map_at, std::string::npos);

  // Overwrites four bytes at an offset of the image with a number stored low byte first, which is
  // the form of page numbers and map references in a definition.
  auto put = [](std::string& file, size_t at, uint32_t v) { Put32(reinterpret_cast<uint8_t*>(file.data()) + at, v); };
  const size_t a_at = size_t(a->def.tdef_page) * kJet4PageSize;
  auto drop = [](DatabaseWriter& w) { return w.Execute("DROP TABLE [a]"); };
  auto empty = [](DatabaseWriter& w) { return w.Execute("DELETE FROM [a]"); };
  // Adds a row with a memo long enough for a long-value page and commits it. The damage may be
  // noticed at either step, and the first error is the one returned.
  auto add = [](DatabaseWriter& w) {
    Status s = w.InsertRow("a", {Variant("1000"), Variant(std::string(800, 'n'))});
    return s.ok() ? w.Commit() : s;
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::function<Status(DatabaseWriter&)> work;
    std::string error;
  };
  const std::string b_tdef = std::to_string(b->def.tdef_page), b_memo = std::to_string(b_memo_pages[0]);
  const std::string b_map = "page " + std::to_string(b->def.owned_map.page) + ", row " +
                            std::to_string(b->def.owned_map.row);
  // The offsets are those of a's definition: 4 names the page that continues it, and 59 the map of
  // its pages with free space. Each case points one of these structures, or the memo column's map,
  // at something b owns. The same damage is paired with different statements, because adding,
  // emptying and dropping each have to find the conflict on their own.
  const Case cases[] = {
      {"a's definition continues on b's, rows added", [&](std::string& f) { put(f, a_at + 4, b->def.tdef_page); }, add,
       "The file is damaged: page " + b_tdef + ", which table 'a' lists among its definition pages, is also named by "
       "table 'b'; it was left as it was."},
      {"a's definition continues on b's, dropped", [&](std::string& f) { put(f, a_at + 4, b->def.tdef_page); }, drop,
       "The file is damaged: page " + b_tdef + ", which table 'a' lists among its definition pages, is also named by "
       "table 'b'; it was left as it was."},
      {"a's memo map names b's, dropped",
       [&](std::string& f) { AddPageToMap(f, a->def.tdef_page, lv_map_at, b_memo_pages[0]); }, drop,
       "The file is damaged: page " + b_memo + ", which table 'a' lists among its long-value pages, is also named by "
       "table 'b'; it was left as it was."},
      {"a's memo map names b's, emptied",
       [&](std::string& f) { AddPageToMap(f, a->def.tdef_page, lv_map_at, b_memo_pages[0]); }, empty,
       "The file is damaged: page " + b_memo + ", which table 'a' lists among its long-value pages, is also named by "
       "table 'b'; it was left as it was."},
      {"a's free-space map is b's data map, dropped",
       [&](std::string& f) { put(f, a_at + 59, b->def.owned_map.ToLe()); }, drop, "The file is damaged: the usage map at " + b_map + ", one of table 'a''s, is also named by table 'b'; it "
             "was left as it was."},
      {"a's free-space map is b's data map, rows added",
       [&](std::string& f) { put(f, a_at + 59, b->def.owned_map.ToLe()); }, add,
       "The file is damaged: the usage map at " + b_map + ", one of table 'a''s, is also named by table 'b'; it "
       "was left as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = original;
    c.damage(file);
    const std::string path = ScratchPath("shared-copy.mdb");
    testing::WriteFileBytes(path, file);
    // The statement fails; new rows in the same run, and in the next, take
    // none of b's pages.
    for (int run = 0; run < 2; ++run) {
      // The first run executes the failing statement and then fills a new table, which would take
      // b's pages at once if they had been freed. The second opens the saved file and fills
      // another, which catches pages that were only marked free in the stored map.
      auto w = OpenWriter(path);
      ASSERT_TRUE(w);
      if (run == 0) {
        Status s = c.work(*w);
        EXPECT_EQ(s.code(), kErrFail);
        EXPECT_EQ(s.description(), c.error);
      }
      ASSERT_NO_FATAL_FAILURE(AddFilledTable(*w, "c" + std::to_string(run)));
      ASSERT_TRUE(w->Close().ok());
    }
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    EXPECT_EQ(RowsAsText(*db, "b"), b_rows);
    // Table a must be whole as well: the failed statement may not have removed some of its rows or
    // added the new one before it stopped.
    EXPECT_EQ(RowsAsText(*db, "a"), a_rows);
    EXPECT_EQ(RowsAsText(*db, "c1").size(), 300u);
    db.reset();
  }
}

// A global usage map that calls pages free which a table still uses (its
// definition, data, long-value and index pages): the pages are neither
// handed out nor left marked free, since the next program to trust the map
// would write over them.
TEST(DatabaseWriter, PagesInUseThatTheGlobalMapCallsFreeAreMarkedInUse) {
  const std::string path = TwoMemoTables("global-wrong.mdb");
  std::string file = ReadFileBytes(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::shared_ptr<const TableInfo> b;
  ASSERT_TRUE(db->GetTable("b", &b).ok());
  const std::vector<std::string> b_rows = RowsAsText(*db, "b");
  // One page of each kind that b uses: its definition, the root of its index, its first data page
  // and its first long-value page. They are found through different structures, so leaving one
  // kind out of the writer's check would show here.
  std::vector<uint32_t> in_use = {b->def.tdef_page, b->def.real_indexes[0].root_page};
  std::vector<uint32_t> pages;
  ASSERT_TRUE(ReadUsageMap(db->pager(), db->version(), b->def.owned_map, &pages).ok());
  in_use.push_back(pages.front());
  ASSERT_TRUE(ReadUsageMap(db->pager(), db->version(), b->def.columns[1].lv_owned_map, &pages).ok());
  in_use.push_back(pages.front());
  db.reset();
  auto* g = reinterpret_cast<uint8_t*>(file.data()) + kJet4PageSize;
  uint8_t* row = g + (Get16(g + 14) & 0x1FFF);
  // The patch below treats the page number as the bit number, which is right only for an inline
  // map that starts at page 0. Both conditions are asserted first.
  ASSERT_EQ(row[0], 0);
  ASSERT_EQ(Get32(row + 1), 0u);
  // In the global map a set bit means that the page is free, the opposite of a table's own map,
  // where it means the page belongs to the table. Page 50, for example, is bit 2 of byte 5 + 6 in
  // the row.
  for (uint32_t p : in_use) row[5 + p / 8] = uint8_t(row[5 + p / 8] | (1u << (p % 8)));
  testing::WriteFileBytes(path, file);

  auto w = OpenWriter(path);
  ASSERT_NO_FATAL_FAILURE(AddFilledTable(*w, "c"));
  ASSERT_TRUE(w->Close().ok());
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "b"), b_rows);
  db.reset();
  CheckFile(path);
}

// A row that fails while it is being stored (here on a damaged long-value
// page that only a long memo reaches) takes the rows added since the last
// commit with it. Nothing may then report them as saved: the failing row,
// every later one and the commit say so until the transaction ends, and a
// Close in that state leaves the file as it was.
TEST(DatabaseWriter, RowsAFailureDroppedAreNeverReportedAsSaved) {
  const std::string made = TwoMemoTables("dropped.mdb");
  std::string file = ReadFileBytes(made);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(made, "", &db).ok());
  std::shared_ptr<const TableInfo> a;
  ASSERT_TRUE(db->GetTable("a", &a).ok());
  std::vector<uint32_t> memo_room;
  ASSERT_TRUE(ReadUsageMap(db->pager(), db->version(), a->def.columns[1].lv_free_map, &memo_room).ok());
  ASSERT_FALSE(memo_room.empty());
  db.reset();
  // The first row of the page where the next memo would go starts inside
  // the page's header.
  Put16(reinterpret_cast<uint8_t*>(file.data()) + size_t(memo_room.back()) * kJet4PageSize + 14, 3);
  // The damaged image becomes the starting point of both passes, and each pass works on a fresh
  // copy of it.
  testing::WriteFileBytes(made, file);

  const std::string dropped = "The rows added since the last commit were not saved.";
  // The memo "short" is small enough to stay in the row, so these inserts never touch the damaged
  // long-value page. Their ids begin at 1000, above the 0 to 99 already in the table.
  auto short_row = [](int i) { return std::vector<Variant>{Variant(std::to_string(1000 + i)), Variant("short")}; };
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "Commit" : "Close");
    const std::string path = ScratchPath("dropped-copy.mdb");
    testing::WriteFileBytes(path, file);
    auto w = OpenWriter(path);
    ASSERT_TRUE(w);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w->InsertRow("a", short_row(i)).ok());
    // Ten good rows are pending when the 600-character memo has to go to the damaged page. This
    // failure comes in the middle of storing, not from a check made beforehand, so the pending
    // rows are lost with it.
    Status s = w->InsertRow("a", {Variant("2000"), Variant(std::string(600, 'L'))});
    EXPECT_EQ(s.code(), kErrFail);
    EXPECT_EQ(s.description(), "Unrecognized database format: a row lies outside its data page. " + dropped);
    // This row would be acceptable by itself, but it gets the same message. Accepting it would
    // suggest to the caller that the ten rows before it are still there.
    EXPECT_EQ(w->InsertRow("a", short_row(10)).description(), s.description());
    if (!commit) {
      EXPECT_EQ(w->Close().description(), s.description());
      EXPECT_TRUE(ReadFileBytes(path) == file) << "the file changed";
      continue;
    }
    // The commit repeats the error and ends the transaction. From here on the writer works
    // normally, so the same long-lived writer can go on after its caller has been told of the
    // loss.
    EXPECT_EQ(w->Commit().description(), s.description());
    // The transaction has ended: rows are taken again.
    ASSERT_TRUE(w->InsertRow("a", short_row(11)).ok());
    ASSERT_TRUE(w->Close().ok());
    // The ids only: memos on the damaged page cannot be read.
    ASSERT_TRUE(Database::Open(path, "", &db).ok());
    ASSERT_TRUE(db->GetTable("a", &a).ok());
    std::vector<int64_t> ids;
    auto scan = db->Scan(*a);
    for (bool has = false; scan->Next(&has).ok() && has;) {
      Variant id;
      ASSERT_TRUE(scan->Value(0, &id).ok());
      ids.push_back(id.AsInt64());
    }
    // The 100 rows from the start and the one added after the failed commit. Ids 1000 to 1009 were
    // dropped, 2000 failed, and 1010 was refused, so the last id is 1011.
    EXPECT_EQ(ids.size(), 101u);
    EXPECT_EQ(ids.back(), 1011);
    db.reset();
  }
}

// The same when the temporary file of an index's sorted entries cannot be
// written (a full disk, here a file-size limit of 1 MiB): the rows the
// failing one takes with it are not reported as saved.
TEST(DatabaseWriter, ASortFileThatCannotBeWrittenDropsNoRowSilently) {
  const std::string path = ScratchPath("sort-file.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  auto w = OpenWriter(path);
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer,[k] integer)").ok());
  ASSERT_TRUE(w->Execute("CREATE INDEX [byk] ON [t] ([k])").ok());
  // The limit applies to any file this process writes. Only the soft limit is lowered, since a
  // process may raise that again up to the hard one, and the previous values are kept for the way
  // back.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error instead, and that is what a full disk looks like to the writer.
  auto old_signal = signal(SIGXFSZ, SIG_IGN);
  Status failed;
  int added = 0;
  for (; added < 400000 && failed.ok(); ++added)
    failed = w->InsertRow("t", {Variant(std::to_string(added)), Variant(std::to_string((added * 7919) % 1000003))});
  Status committed = w->Commit();
  // The limit and the signal handling are restored before the first assertion that could leave the
  // test. Otherwise a failure here would pass the 1 MiB limit on to the tests that run later in
  // this process.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_signal);
  ASSERT_FALSE(failed.ok()) << "the sort file must have spilled past 1 MiB";
  EXPECT_EQ(failed.description(),
            "Cannot write the sort file (disk full?). The rows added since the last commit were not saved.");
  EXPECT_EQ(committed.description(), failed.description());
  // The commit has closed the failed transaction, so a new row is accepted. It is the only one in
  // the table at the end, because nothing was committed before the failure.
  ASSERT_TRUE(w->InsertRow("t", {Variant("1"), Variant("1")}).ok());
  ASSERT_TRUE(w->Close().ok());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "t"), std::vector<std::string>{"1|1|"});
  db.reset();
  CheckFile(path);
}

// Pages are used again only once they are free for good: a statement that
// failed after freeing some pages gave none of them away, and rows rolled
// back give back the pages they took.
TEST(DatabaseWriter, PagesFreedOrTakenByWorkRolledBackAreNotReused) {
  const std::string made = TwoTables("rollback-reuse.mdb");
  std::string file = ReadFileBytes(made);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(made, "", &db).ok());
  const std::vector<std::string> a_rows = RowsAsText(*db, "a"), b_rows = RowsAsText(*db, "b");
  std::shared_ptr<const TableInfo> a;
  ASSERT_TRUE(db->GetTable("a", &a).ok());
  db.reset();
  // a's map also names b's last data page, after all of a's own: dropping a
  // frees a's pages, then fails on b's.
  AddPageToMap(file, a->def.tdef_page, 55, testing::TableDataPages(file, "b").back());
  // The change goes into the file itself and not a copy, as later parts of the test build on the
  // file that the earlier ones leave behind.
  testing::WriteFileBytes(made, file);

  std::vector<std::string> c_rows;
  {
    auto w = OpenWriter(made);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Execute("DROP TABLE [a]").code(), kErrFail);
    // The new table comes right after the failed drop, in the same run. If pages of a that the
    // drop had already released were handed out here, c's rows would overwrite them, and the
    // comparison of a's rows below would fail.
    ASSERT_TRUE(w->Execute("CREATE TABLE [c]([id] integer,[m] memo)").ok());
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(w->InsertRow("c", {Variant(std::to_string(i)), Variant(std::string(200, 'c'))}).ok());
      c_rows.push_back(std::to_string(i) + "|" + std::string(200, 'c') + "|");
    }
    ASSERT_TRUE(w->Close().ok());
  }
  ASSERT_TRUE(Database::Open(made, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "a"), a_rows);
  EXPECT_EQ(RowsAsText(*db, "b"), b_rows);
  EXPECT_EQ(RowsAsText(*db, "c"), c_rows);
  db.reset();

  // Freed for good by DELETE, taken by rows that are rolled back, then
  // taken again by others.
  {
    auto w = OpenWriter(made);
    ASSERT_TRUE(w->Execute("DELETE FROM [c]").ok());
    // The writer has not been closed, so this is still the length the file had before the DELETE,
    // with c's 300 rows in it.
    const uint64_t size = ReadFileBytes(made).size();
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(w->InsertRow("b", {Variant(std::to_string(1000 + i)), Variant("gone")}).ok());
    ASSERT_TRUE(w->Rollback().ok());
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(w->InsertRow("c", {Variant(std::to_string(i)), Variant(std::string(200, 'c'))}).ok());
    ASSERT_TRUE(w->Close().ok());
    // The final c holds the same 300 rows as before, so it fits into the pages the DELETE
    // released. If the rows rolled back had kept the pages they took, the file would have had to
    // grow and this size would differ.
    EXPECT_EQ(ReadFileBytes(made).size(), size) << "the rows took the pages DELETE freed";
  }
  testing::CheckFile(made);
  ASSERT_TRUE(Database::Open(made, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "a"), a_rows);
  EXPECT_EQ(RowsAsText(*db, "b"), b_rows);
  EXPECT_EQ(RowsAsText(*db, "c"), c_rows);
}

TEST(DatabaseWriter, NothingReachesTheFileBeforeCloseAndAbortDropsTheRun) {
  std::string path = ScratchPath("unit.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  const std::string before = ReadFileBytes(path);
  auto w = OpenWriter(path);
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer)").ok());
  ASSERT_TRUE(w->InsertRow("t", {Variant("1")}).ok());
  ASSERT_TRUE(w->Commit().ok());
  // Commit makes the work final only within the run. The file is replaced at Close, so its bytes
  // must still be the old ones here, and a reader is turned away while the writer holds it.
  EXPECT_EQ(ReadFileBytes(path), before);
  std::unique_ptr<Database> db;
  EXPECT_EQ(Database::Open(path, "", &db).code(), kErrFail) << "locked while written";
  w->Abort();
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(Leftovers(path), 0u);

  // A new database exists only from Close on; a writer dropped without
  // Close keeps its committed work and loses the rest.
  std::string fresh = ScratchPath("fresh.mdb");
  ASSERT_TRUE(DatabaseWriter::Create(fresh, {}, &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] integer)").ok());
  ASSERT_TRUE(w->InsertRow("t", {Variant("1")}).ok());
  ASSERT_TRUE(w->Commit().ok());
  ASSERT_TRUE(w->InsertRow("t", {Variant("2")}).ok());
  // Row 1 is committed and row 2 is not, yet no file exists under this name. Dropping the writer
  // below then puts the file in place with row 1 alone.
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(DatabaseWriter::Create(path, {}, &w).code(), kErrFail) << "an existing file";
  w.reset();
  ASSERT_TRUE(Database::Open(fresh, "", &db).ok());
  EXPECT_EQ(RowsAsText(*db, "t"), std::vector<std::string>{"1|"});
}

// A file that takes `room` bytes and then fails as a full disk would; its
// committed content outlives it in *committed.
class FullDiskFile : public WritableFile {
 public:
  // The image is copied twice, once as the committed state and once as the working one. Members
  // are initialised in the order of their declaration, and shared_ comes after both strings, so
  // the pointer is moved away only when it is no longer needed for copying.
  FullDiskFile(std::shared_ptr<std::string> committed, uint64_t room)
      : committed_(*committed), data_(*committed), room_(room), shared_(std::move(committed)) {}
  // The committed content is handed back to the test only here. The test must therefore destroy
  // the writer, and with it this file, before it looks at the shared string.
  ~FullDiskFile() override { *shared_ = committed_; }
  Status ReadAt(uint64_t offset, size_t n, uint8_t* out) override {
    // A read that reaches past the end fails as a whole and copies nothing, so the caller never
    // gets a partly filled buffer.
    if (offset + n > data_.size()) return Status::Error(kErrFail, "short read");
    std::memcpy(out, data_.data() + offset, n);
    return {};
  }
  uint64_t Size() const override { return data_.size(); }
  Status WriteAt(uint64_t offset, const uint8_t* p, size_t n) override {
    // The first failure sticks: later writes and Commit return the same error, and only Abort
    // clears it. A run whose data was partly written can then not be committed by accident.
    if (!error_.ok()) return error_;
    // The room limits how far the file may reach, not how many bytes are written in total. Pages
    // inside the limit may be overwritten any number of times, and the error is stored in the same
    // statement that returns it.
    if (offset + n > room_) return error_ = Status::Error(kErrFail, "Disk or network error: No space left on device.");
    if (data_.size() < offset + n) data_.resize(offset + n);
    std::memcpy(data_.data() + offset, p, n);
    return {};
  }
  Status Truncate(uint64_t size) override {
    data_.resize(size);
    return {};
  }
  Status Commit() override {
    if (!error_.ok()) return error_;
    // Up to this point changes live in data_ alone. Copying the whole string makes them the state
    // that Abort returns to and that the destructor hands back.
    committed_ = data_;
    return {};
  }
  void Abort() override {
    data_ = committed_;
    error_ = Status();
  }

 private:
  std::string committed_, data_;
  uint64_t room_;
  std::shared_ptr<std::string> shared_;
  Status error_;
};

TEST(DatabaseWriter, AFullDiskLeavesTheFileAsItWas) {
  std::string image;
  ASSERT_TRUE(BuildEmptyDatabase({}, &image).ok());
  auto committed = std::make_shared<std::string>(image);
  // Leaves space for eight pages, 32,768 bytes, beyond the empty database. The loop below offers
  // up to 2000 rows of 190 characters, 380,000 in all, so the limit is passed well before the rows
  // run out, provided that pages are written to the file before the commit.
  auto file = std::make_unique<FullDiskFile>(committed, image.size() + 8 * kJet4PageSize);
  std::unique_ptr<WriteStore> store;
  ASSERT_TRUE(WriteStore::OpenFile(std::move(file), &store, 16).ok());
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::OpenStore(std::move(store), "", &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [t]([id] identity,[s] varchar(200),CONSTRAINT PrimaryKey primary key([id]))").ok());
  Status failed;
  // Stops at the first refused row and keeps its status. The assertion after it guards against a
  // run in which all the pages stayed in memory and the limit was never met.
  for (int i = 0; i < 2000 && failed.ok(); ++i) failed = w->InsertRow("t", {Variant(), Variant(std::string(190, 'f'))});
  ASSERT_FALSE(failed.ok()) << "the pages must have spilled into the full file";
  EXPECT_EQ(failed.code(), kErrFail);
  EXPECT_NE(failed.description().find("No space left"), std::string::npos) << failed.description();
  // Even a statement that has nothing to do with the failed row is refused from now on, because
  // the file underneath still reports its error.
  EXPECT_FALSE(w->Execute("CREATE TABLE [u]([id] integer)").ok());
  Status closed = w->Close();
  EXPECT_EQ(closed.code(), kErrFail) << "a run that failed is not put in place";
  // The writer has to go first, as the shared string receives the committed content only when the
  // file object is destroyed. It must then equal the image the test began with.
  w.reset();
  EXPECT_EQ(*committed, image);
}

}  // namespace
}  // namespace quillory::jet
