// Files written by the writer, read back value by value by two independent
// readers (the npm package mdb-reader and mdbtools) and compared with what
// our reader sees, through compare_readers.mjs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "jet/format/coding.h"
#include "jet/format/data_page.h"
#include "jet/format/database.h"
#include "jet/tests/check_file.h"
#include "jet/tests/compare_readers.h"
#include "jet/write/new_database.h"
#include "jet/write/row_builder.h"
#include "jet/write/writer.h"

namespace quillory::jet {
namespace {

using testing::CopyFixture;
using testing::ExpectSameAsOtherReaders;
using testing::ScratchPath;

TEST(WriterCompare, EveryTypeAndLongValuesOfEverySize) {
  std::string path = ScratchPath("compare-written.mdb");
  NewDatabaseOptions options;
  options.password = "pw";
  ASSERT_TRUE(CreateEmptyDatabase(path, options).ok());
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "pw", &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [all types]([id] identity,[flag] bit,[b] byte,[s] smallint,[l] integer,"
                         "[money] currency,[r] real,[d] double,[when] datetime,[bin] varbinary(40),"
                         "[txt] varchar(255),[m] memo,[ole] LONGBINARY,[g] guid,[dec] decimal(18,4),[fx] char(6),"
                         "CONSTRAINT PrimaryKey primary key([id]))")
                  .ok());
  ASSERT_TRUE(w->Execute("CREATE INDEX [t] ON [all types] ( [txt], [d] DESC);").ok());
  const size_t sizes[] = {0, 100, 5 * 1024, 3 * 1024 * 1024};
  for (int i = 0; i < 2000; ++i) {
    std::string big(i % 4 == 3 && i > 10 ? 7 : sizes[i % 4], char('A' + i % 26));  // two 3 MB values
    std::vector<Variant> row = {
        Variant(),
        Variant(i % 2 ? "True" : "False"),
        Variant(std::to_string(i % 256)),
        Variant(std::to_string(i - 1000)),
        Variant(std::to_string(i * 100003)),
        Variant(std::to_string(i) + ".1234"),
        Variant(std::to_string(i) + ".25"),
        Variant(std::to_string(i) + ".0625"),
        Variant("20" + std::to_string(10 + i % 10) + "-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) +
                " 12:34:56"),
        Variant(Binary{std::string(size_t(i % 40), char(1 + i % 200))}),
        Variant("text " + std::to_string(i) + " \xC3\xA9\xE2\x82\xAC" + (i % 3 ? "" : " \xC5\xBC\xE4\xB8\xAD")),
        i % 8 == 7 && i > 10 ? Variant::MakeNull() : Variant(big),
        Variant(Binary{i % 8 == 7 && i > 10 ? std::string() : big}),
        Variant("{00112233-4455-6677-8899-" + std::to_string(100000000000 + i) + "}"),
        Variant(std::to_string(i * 7) + ".5"),
        i % 5 ? Variant("f" + std::to_string(i % 1000)) : Variant::MakeNull(),
    };
    Status s = w->InsertRow("all types", row);
    ASSERT_TRUE(s.ok()) << i << ": " << s.description();
  }
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  // mdbtools shows empty values as NULL and cuts memos at 200 000
  // characters, so this file goes to mdb-reader alone.
  ExpectSameAsOtherReaders(path, "--password pw --no-mdbtools");
}

TEST(WriterCompare, ChangedAccessFile) {
  std::string path = CopyFixture("jet4/test2.mdb", "compare-changed.mdb");
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [added]([id] integer,[name] varchar(30),[note] memo)").ok());
  for (int i = 1; i <= 500; ++i)
    ASSERT_TRUE(w->InsertRow("added", {Variant(std::to_string(i)), Variant("n" + std::to_string(i)),
                                       Variant(std::string(size_t(i) * 9, 'q'))})
                    .ok());
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  ExpectSameAsOtherReaders(path);
}

// Values that must come back exactly as given: each case fills one column of
// its own row; the rest of the row stays null.
TEST(WriterCompare, ValuesComeBackExactly) {
  const std::string kBom = "\xEF\xBB\xBF";  // U+FEFF
  std::string path = ScratchPath("compare-exact.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
  const std::vector<std::string> columns = {"money", "dec", "whole", "when", "r", "t", "m"};
  ASSERT_TRUE(w->Execute("CREATE TABLE [exact]([id] integer,[money] currency,[dec] decimal(28,4),"
                         "[whole] decimal(28,0),[when] datetime,[r] real,[t] varchar(40),[m] memo)")
                  .ok());
  ASSERT_TRUE(w->Execute("CREATE INDEX [byt] ON [exact] ([t])").ok());
  struct Case {
    const char* column;
    Variant value;
    std::string expected;  // as our reader prints it
  } cases[] = {
      {"money", Variant("123456789012345.6789"), "123456789012345.6789"},
      {"money", Variant("920000000000000"), "920000000000000"},
      {"money", Variant("922337203685477.5807"), "922337203685477.5807"},
      {"money", Variant("-922337203685477.5808"), "-922337203685477.5808"},
      {"money", Variant("0.00005"), "0.0001"},
      {"money", Variant(0.1), "0.1"},
      {"money", Variant(Decimal{true, 12345678, 2, 10}), "-123456.78"},
      {"dec", Variant("123456789012345678901234.5678"), "123456789012345678901234.5678"},
      {"dec", Variant(0.1), "0.1000"},
      {"whole", Variant("-9999999999999999999999999999"), "-9999999999999999999999999999"},
      {"when", Variant("2020-01-01 12:00:00.25"), "2020-01-01 12:00:00.250"},
      {"when", Variant("2019-12-31 08:15:30.123456"), "2019-12-31 08:15:30.123"},
      {"when", Variant("2020-01-01 10:30:00 PM"), "2020-01-01 22:30:00"},
      {"when", Variant("2020-01-01 12:05 am"), "2020-01-01 00:05:00"},
      {"when", Variant("12:00 PM"), "1899-12-30 12:00:00"},
      {"when", Variant("2020-02-29T23:59:59.9996"), "2020-03-01 00:00:00"},
      {"r", Variant("3.4028235e+38"), "3.4028235e+38"},
      {"r", Variant("-3.4028235e+38"), "-3.4028235e+38"},
      // Text that starts with U+FEFF begins, in UTF-16LE, with the bytes of
      // the compressed-text marker.
      {"t", Variant(kBom + "bom"), kBom + "bom"},
      {"t", Variant(kBom), kBom},
      {"t", Variant(kBom + "\xE4\xB8\xAD\xE6\x96\x87 and \xC3\xA9 " + kBom), kBom + "\xE4\xB8\xAD\xE6\x96\x87 and \xC3\xA9 " + kBom},
      {"t", Variant("\xEF\xBF\xBE" "bom"), "\xEF\xBF\xBE" "bom"},  // U+FFFE
      {"t", Variant("in" + kBom + "side"), "in" + kBom + "side"},
      {"m", Variant(kBom + std::string(1148, 'x')), kBom + std::string(1148, 'x')},
      {"m", Variant(kBom + std::string(5000, 'y') + "\xE4\xB8\xAD"), kBom + std::string(5000, 'y') + "\xE4\xB8\xAD"},
  };
  int id = 0;
  for (const Case& c : cases) {
    std::vector<Variant> row(columns.size() + 1, Variant::MakeNull());
    row[0] = Variant(std::to_string(++id));
    size_t at = size_t(std::find(columns.begin(), columns.end(), c.column) - columns.begin());
    ASSERT_LT(at, columns.size());
    row[at + 1] = c.value;
    Status s = w->InsertRow("exact", row);
    ASSERT_TRUE(s.ok()) << c.column << " " << c.value.ToText().substr(0, 40) << ": " << s.description();
  }
  ASSERT_TRUE(w->Close().ok());
  w.reset();

  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, "", &db).ok());
  std::shared_ptr<const TableInfo> info;
  ASSERT_TRUE(db->GetTable("exact", &info).ok());
  auto scan = db->Scan(*info);
  size_t row = 0;
  for (bool has = false; scan->Next(&has).ok() && has; ++row) {
    ASSERT_LT(row, std::size(cases));
    const Case& c = cases[row];
    Variant v;
    ASSERT_TRUE(scan->Value(size_t(FindColumn(info->def, c.column)), &v).ok());
    EXPECT_EQ(v.ToText(), c.expected) << "from " << c.value.ToText();
  }
  EXPECT_EQ(row, std::size(cases));
  ExpectSameAsOtherReaders(path);
}

// The system tables change only through the writer's own bookkeeping: what
// a user statement or an added row would do to them is refused, and the file
// stays readable to the other readers.
TEST(WriterCompare, SystemTablesRefuseUserChanges) {
  std::string path = CopyFixture("jet4/test2.mdb", "compare-system.mdb");
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
  auto count = [&](const char* table) {
    std::shared_ptr<const TableInfo> info;
    EXPECT_TRUE(w->database().GetTable(table, &info).ok());
    auto scan = w->database().Scan(*info);
    size_t n = 0;
    for (bool has = false; scan->Next(&has).ok() && has;) ++n;
    return std::make_pair(n, info->def.logical_indexes.size());
  };
  const auto aces = count("MSysACEs");
  const auto objects = count("MSysObjects");
  const char* refused[] = {
      "DELETE FROM MSysACEs",
      "DELETE * FROM [msysobjects]",
      "CREATE INDEX [byname] ON [MSysObjects] ([Name])",
      "CREATE UNIQUE INDEX [k] ON [MSysACEs] ([ObjectId])",
      "ALTER TABLE [MSysObjects] DROP CONSTRAINT [ParentIdName]",
      "DROP TABLE [MSysACEs]",
      "CREATE TABLE [MSysMine]([id] integer)",
      "CREATE TABLE [msysother]([id] integer)",
  };
  for (const char* sql : refused) EXPECT_FALSE(w->Execute(sql).ok()) << sql;
  Status s = w->InsertRow("MSysObjects", {Variant("1"), Variant("x")});
  EXPECT_EQ(s.description(), "Could not add rows to table 'MSysObjects'; it is a system table.");
  EXPECT_FALSE(w->InsertRow("msysaces", {}).ok());
  // The writer's own bookkeeping still adds and removes catalog rows.
  ASSERT_TRUE(w->Execute("CREATE TABLE [mine]([id] integer)").ok());
  ASSERT_TRUE(w->Execute("DROP TABLE [mine]").ok());
  ASSERT_TRUE(w->Execute("CREATE TABLE [kept]([id] integer, [name] text(10))").ok());
  ASSERT_TRUE(w->InsertRow("kept", {Variant("1"), Variant("one")}).ok());
  EXPECT_EQ(count("MSysACEs").second, aces.second);
  EXPECT_EQ(count("MSysObjects").second, objects.second);
  EXPECT_GT(count("MSysACEs").first, aces.first);
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  ExpectSameAsOtherReaders(path);
}

// Every row of a table as text, in scan order.
std::vector<std::string> TableRows(const std::string& path, const std::string& table) {
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Open(path, "", &db).ok());
  if (!db) return {};
  return testing::RowsAsText(*db, table);
}

// A table overwritten day after day with the same rows takes the pages its
// earlier copy freed, so the file keeps the size of the first run: replaced
// as the MySQL-to-Access overwrite replaces it (DROP TABLE, CREATE TABLE,
// the rows) and emptied by DELETE and filled again, one run each time. The
// pages handed out again hold nothing of what they held before.
TEST(WriterCompare, TablesOverwrittenTenTimesKeepTheFileSize) {
  const std::string path = ScratchPath("overwritten.mdb");
  ASSERT_TRUE(CreateEmptyDatabase(path).ok());
  const char* kCreate =
      "CREATE TABLE [daily]([id] integer,[name] varchar(60),[note] memo,CONSTRAINT PrimaryKey primary key([id]))";
  auto run = [&](const std::vector<std::string>& statements, int day) {
    std::unique_ptr<DatabaseWriter> w;
    Status s = DatabaseWriter::Open(path, "", &w);
    ASSERT_TRUE(s.ok()) << s.description();
    for (const std::string& sql : statements) ASSERT_TRUE(w->Execute(sql).ok()) << sql;
    for (int i = 0; i < 2000; ++i) {
      // Memos inline, on long-value pages, and across several of them.
      const size_t memo = i % 50 == 0 ? 9000 : i % 3 == 0 ? 700 : 20;
      s = w->InsertRow("daily", {Variant(std::to_string(i)), Variant("name " + std::to_string((i * 7919) % 2000)),
                                 Variant(std::string(memo, char('a' + (i + day) % 26)))});
      ASSERT_TRUE(s.ok()) << s.description();
    }
    ASSERT_TRUE(w->Close().ok());
  };
  {
    std::unique_ptr<DatabaseWriter> w;
    ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
    ASSERT_TRUE(w->Execute("CREATE TABLE [kept]([id] integer,[text] varchar(100))").ok());
    for (int i = 0; i < 500; ++i)
      ASSERT_TRUE(w->InsertRow("kept", {Variant(std::to_string(i)), Variant("kept " + std::to_string(i))}).ok());
    ASSERT_TRUE(w->Close().ok());
  }
  const std::vector<std::string> kept = TableRows(path, "kept");
  run({kCreate, "CREATE INDEX [byname] ON [daily] ([name])"}, 0);
  const uintmax_t first = std::filesystem::file_size(path);
  std::vector<uintmax_t> sizes;
  for (int day = 1; day <= 10; ++day) {
    run({"DROP TABLE [daily]", kCreate, "CREATE INDEX [byname] ON [daily] ([name])"}, day);
    sizes.push_back(std::filesystem::file_size(path));
  }
  for (int day = 11; day <= 20; ++day) {
    run({"DELETE FROM [daily]"}, day);
    sizes.push_back(std::filesystem::file_size(path));
  }
  // Without reuse each run adds the whole table again.
  for (uintmax_t size : sizes) EXPECT_LE(size, first + 4 * kJet4PageSize) << "first run: " << first;
  EXPECT_EQ(sizes.back(), sizes[0]);

  testing::CheckFile(path);
  EXPECT_EQ(TableRows(path, "kept"), kept);
  const std::vector<std::string> daily = TableRows(path, "daily");
  ASSERT_EQ(daily.size(), 2000u);
  EXPECT_EQ(daily[1], "1|name 1919|" + std::string(20, char('a' + 21 % 26)) + "|");
  ExpectSameAsOtherReaders(path);
}

// A file whose global usage map starts past page 0 (testdata/README.md says
// how it was made) is changed like any other; the pages before the map's
// start stay in use.
TEST(WriterCompare, GlobalMapThatStartsPastPageZero) {
  std::string path = CopyFixture("jet4/windowed-global-map.mdb", "compare-windowed.mdb");
  const std::string before = testing::ReadFileBytes(path);
  ASSERT_EQ(Get32(reinterpret_cast<const uint8_t*>(before.data()) + kJet4PageSize + kJet4PageSize - 69 + 1), 16u)
      << "the fixture's map no longer starts at page 16";
  const std::vector<std::string> kept = TableRows(path, "kept");
  ASSERT_EQ(kept.size(), 400u);

  std::unique_ptr<DatabaseWriter> w;
  Status s = DatabaseWriter::Open(path, "", &w);
  ASSERT_TRUE(s.ok()) << s.description();
  ASSERT_TRUE(w->Execute("CREATE TABLE [added]([id] integer,[note] memo)").ok());
  for (int i = 1; i <= 300; ++i) {
    ASSERT_TRUE(w->InsertRow("added", {Variant(std::to_string(i)), Variant(std::string(size_t(i) * 20, 'a'))}).ok());
    ASSERT_TRUE(w->InsertRow("kept", {Variant(std::to_string(1000 + i)), Variant("more " + std::to_string(i)),
                                      Variant(std::string(size_t(i) * 13, 'k'))})
                    .ok());
  }
  ASSERT_TRUE(w->Close().ok());
  w.reset();

  std::vector<std::string> after = TableRows(path, "kept");
  ASSERT_EQ(after.size(), 700u);
  std::vector<std::string> earlier(after.begin(), after.begin() + 400);
  std::sort(earlier.begin(), earlier.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(earlier, expected);
  EXPECT_EQ(TableRows(path, "added").size(), 300u);

  // The map is written from page 0 again: the pages before the old start are
  // in use, the pages past the end of the file free.
  const std::string file = testing::ReadFileBytes(path);
  const auto* g = reinterpret_cast<const uint8_t*>(file.data()) + kJet4PageSize;
  const uint8_t* row = g + (Get16(g + 14) & 0x1FFF);
  ASSERT_EQ(row[0], 0);
  EXPECT_EQ(Get32(row + 1), 0u);
  auto page_free = [&](uint32_t p) { return (row[5 + p / 8] >> (p % 8)) & 1; };
  for (uint32_t p = 0; p < 16; ++p) EXPECT_FALSE(page_free(p)) << p;
  const uint32_t pages = uint32_t(file.size() / kJet4PageSize);
  const uint32_t bits = uint32_t(kJet4PageSize - (Get16(g + 14) & 0x1FFF) - 5) * 8;
  EXPECT_GE(bits, pages);
  for (uint32_t p = pages; p < bits; ++p) EXPECT_TRUE(page_free(p)) << p;
  ExpectSameAsOtherReaders(path);
}

// A map whose type byte says "pages of bitmaps" over bytes that are no page
// numbers is refused with a message that says what is wrong.
TEST(WriterCompare, DamagedGlobalMapIsRefusedClearly) {
  std::string path = CopyFixture("jet4/empty-adox.mdb", "damaged-map.mdb");
  std::string bytes = testing::ReadFileBytes(path);
  auto* g = reinterpret_cast<uint8_t*>(bytes.data()) + kJet4PageSize;
  g[Get16(g + 14) & 0x1FFF] = 1;
  testing::WriteFileBytes(path, bytes);
  std::unique_ptr<DatabaseWriter> w;
  Status s = DatabaseWriter::Open(path, "", &w);
  EXPECT_EQ(s.code(), kErrFail);
  EXPECT_EQ(s.description().rfind("This database's global usage map is damaged: it refers to page ", 0), 0u)
      << s.description();
  EXPECT_EQ(testing::ReadFileBytes(path), bytes);
}

// A GUID autonumber given Null gets a new GUID, as when it is left out.
TEST(WriterCompare, GuidAutonumberGivenNullGetsAGuid) {
  std::string path = CopyFixture("jet4/index-codes.mdb", "compare-guid.mdb");
  std::unique_ptr<DatabaseWriter> w;
  ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
  std::shared_ptr<const TableInfo> info;
  ASSERT_TRUE(w->database().GetTable("Table13", &info).ok());
  ASSERT_TRUE(info->def.columns[size_t(FindColumn(info->def, "data"))].auto_guid());
  Status s = w->InsertRow("Table13", {Variant("given null"), Variant::MakeNull()});
  ASSERT_TRUE(s.ok()) << s.description();
  ASSERT_TRUE(w->InsertRow("Table13", {Variant("left out")}).ok());
  ASSERT_TRUE(w->Close().ok());
  w.reset();
  std::vector<std::string> rows = TableRows(path, "Table13");
  ASSERT_EQ(rows.size(), 22u);
  std::set<std::string> guids;
  for (const std::string& r : rows) {
    ASSERT_EQ(r.find("NULL"), std::string::npos) << r;
    guids.insert(r.substr(r.find('|') + 1));
  }
  EXPECT_EQ(guids.size(), rows.size());
  ExpectSameAsOtherReaders(path);
}

// index-codes.mdb: the catalog row of Table12_asc_desc grew once, and Access
// moved it to another page, leaving a pointer in its slot (an overflow row).
// Dropping or renaming the table must take that moved row too: mdb-reader
// and mdbtools read moved rows where they lie, so a row left there brings
// the dropped table (or the old name) back for them, over freed pages.
// Moves a row as Access moves one that grew out of its slot: a copy on
// another slot of `to` (a page of the same table), flagged deleted, and in
// the old slot a pointer to it.
void MoveRow(std::string& file, RowRef from, uint32_t to) {
  auto* bytes = reinterpret_cast<uint8_t*>(file.data());
  uint8_t* page = bytes + size_t(from.page) * kJet4PageSize;
  uint8_t* offset = page + kDataPageHeader + 2 * from.row;
  const uint16_t start = Get16(offset) & 0x1FFF;
  const uint16_t end = from.row == 0 ? uint16_t(kJet4PageSize) : uint16_t(Get16(offset - 2) & 0x1FFF);
  DataPageBuilder target(0);
  EXPECT_TRUE(DataPageBuilder::FromPage(bytes + size_t(to) * kJet4PageSize, &target).ok());
  const int slot = target.AddRow(std::string_view(reinterpret_cast<const char*>(page + start), end - start),
                                 kRowDeleted);
  EXPECT_GE(slot, 0);
  std::memcpy(bytes + size_t(to) * kJet4PageSize, target.data(), kJet4PageSize);
  Put32(page + start, RowRef{to, uint8_t(slot)}.ToLe());
  Put16(offset, uint16_t(Get16(offset) | kRowOverflow));
}

// indexTest.mdb with the first row of Table1 moved to another slot of its
// page. Table2Table1 cascades deletes, so DELETE FROM [Table2] deletes the
// rows of Table1 one by one. Returns the pointer's place.
RowRef IndexTestWithAMovedRow(const std::string& path, std::string* bytes) {
  *bytes = testing::ReadFileBytes(path);
  const uint32_t page = testing::TableDataPages(*bytes, "Table1").at(0);
  const RowRef pointer{page, 0};
  MoveRow(*bytes, pointer, page);
  testing::WriteFileBytes(path, *bytes);
  return pointer;
}

// Rows that Access moved go with the pointers they left: DELETE FROM frees
// the pages of overflowTest.mdb's Table1 (two moved rows, on other pages
// than their pointers), and the relationship that cascades deletes takes
// Table1's rows one by one, a moved one among them.
TEST(WriterCompare, RowsThatAccessMovedAreDeletedWhole) {
  struct Case {
    const char* fixture;
    bool move_a_row;  // IndexTestWithAMovedRow
    const char* statement;
  } cases[] = {
      {"jet4/overflowTest.mdb", false, "DELETE FROM [Table1]"},
      {"jet4/indexTest.mdb", true, "DELETE FROM [Table2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string path = CopyFixture(c.fixture, "compare-moved-rows.mdb");
    std::string bytes;
    if (c.move_a_row) IndexTestWithAMovedRow(path, &bytes);
    std::unique_ptr<DatabaseWriter> w;
    ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
    long affected = 0;
    const Status s = w->Execute(c.statement, &affected);
    ASSERT_TRUE(s.ok()) << s.description();
    EXPECT_GT(affected, 0);
    ASSERT_TRUE(w->Close().ok());
    w.reset();
    EXPECT_TRUE(TableRows(path, "Table1").empty());
    testing::CheckFile(path);
    ExpectSameAsOtherReaders(path);
  }
}

// An overflow pointer that leads off the table's moved rows is damage: the
// statement that would delete its row fails and the file stays as it was.
// Our reader refuses a pointer to another table's page too, rather than
// show that table's row as one of this table's.
TEST(WriterCompare, DamagedOverflowPointerFailsTheDelete) {
  enum class Target { kOtherTable, kPastTheEnd, kRowNotMoved };
  struct Case {
    Target target;
    const char* message;
  } cases[] = {
      {Target::kOtherTable, ", on a data page of table 'Table2'; it was left as it was."},
      {Target::kPastTheEnd, ", beyond the end of the file."},
      {Target::kRowNotMoved, ", where no moved row is; it was left as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string path = CopyFixture("jet4/indexTest.mdb", "damaged-pointer.mdb");
    std::string bytes;
    const RowRef pointer = IndexTestWithAMovedRow(path, &bytes);
    RowRef to{pointer.page, 1};  // a row of Table1 that stayed in place
    if (c.target == Target::kOtherTable) to = RowRef{testing::TableDataPages(bytes, "Table2").at(0), 0};
    if (c.target == Target::kPastTheEnd) to = RowRef{uint32_t(bytes.size() / kJet4PageSize), 0};
    uint8_t* page = reinterpret_cast<uint8_t*>(bytes.data()) + size_t(pointer.page) * kJet4PageSize;
    Put32(page + (Get16(page + kDataPageHeader + 2 * pointer.row) & 0x1FFF), to.ToLe());
    testing::WriteFileBytes(path, bytes);
    if (c.target == Target::kOtherTable) {
      std::unique_ptr<Database> db;
      ASSERT_TRUE(Database::Open(path, "", &db).ok());
      std::shared_ptr<const TableInfo> table1;
      ASSERT_TRUE(db->GetTable("Table1", &table1).ok());
      auto scan = db->Scan(*table1);
      Status read;
      for (bool has = true; read.ok() && has;) read = scan->Next(&has);
      EXPECT_NE(read.description().find("belongs to another table"), std::string::npos) << read.description();
    }
    std::unique_ptr<DatabaseWriter> w;
    ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
    const Status s = w->Execute("DELETE FROM [Table2]");
    EXPECT_EQ(s.code(), kErrFail);
    const std::string moved = "The file is damaged: a row of table 'Table1' (page " + std::to_string(pointer.page) +
                              ", row 0) was moved to page " + std::to_string(to.page) + ", row " +
                              std::to_string(to.row) + c.message;
    EXPECT_EQ(s.description(), moved);
    ASSERT_TRUE(w->Close().ok());
    w.reset();
    EXPECT_TRUE(testing::ReadFileBytes(path) == bytes) << "the file changed";
  }
}

// Access moved the catalog row of index-codes.mdb's Table12_asc_desc to
// another page. Dropping or renaming the table deletes the row there too:
// left behind, it showed mdb-reader the dropped table over its freed pages,
// and mdbtools could not read the file at all.
TEST(WriterCompare, ATableWhoseCatalogRowWasMovedIsDroppedAndRenamedWhole) {
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "dropped");
    std::string path = CopyFixture("jet4/index-codes.mdb", "compare-moved-row.mdb");
    std::unique_ptr<DatabaseWriter> w;
    ASSERT_TRUE(DatabaseWriter::Open(path, "", &w).ok());
    const Status s = rename ? w->RenameTable("Table12_asc_desc", "renamed") : w->Execute("DROP TABLE [Table12_asc_desc]");
    ASSERT_TRUE(s.ok()) << s.description();
    ASSERT_TRUE(w->Close().ok());
    w.reset();
    ExpectSameAsOtherReaders(path);
  }
}

}  // namespace
}  // namespace quillory::jet
