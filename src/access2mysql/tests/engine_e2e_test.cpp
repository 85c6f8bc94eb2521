// Whole conversions of real Access files into the test server, with the
// rows compared value by value between the source and MySQL afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "access2mysql/tests/engine_test_env.h"
#include "jet/ado/ado.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Problems are reported as non-fatal failures, because a function that returns a path can't use a
// fatal assertion. The caller still gets a path and goes on with it.
fs::path Fixture(const std::string& name) {
  const char* dir = std::getenv("QUILLORY_FIXTURES");
  if (dir == nullptr) {
    ADD_FAILURE() << "QUILLORY_FIXTURES is not set (CTest sets it to the repository's testdata folder)";
    return name;
  }
  fs::path path = fs::path(dir) / "jet4" / name;
  if (!fs::is_regular_file(path)) ADD_FAILURE() << "fixture missing: " << path;
  return path;
}

// A private copy of a fixture: the tests never open the shared file.
fs::path CopyOf(const std::string& name) {
  fs::path to = test::TempDir("a2m_engine_e2e_test") / name;
  // Tests load the same fixture several times, so a copy from an earlier load is replaced, along
  // with whatever a test did to it.
  fs::copy_file(Fixture(name), to, fs::copy_options::overwrite_existing);
  // The copy takes over the fixture's permissions. Where that is read-only, neither the next
  // overwrite nor the test that damages a page could write to it.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  return to;
}

// Records the engine's callbacks in one list, in the order they fire, so that a test can check
// both what happened and in which order. Load prepares a source, the test calls Convert, and
// ExpectSameRows then reads both sides back.
class EngineE2ETest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    if (HasFatalFailure()) return;
    engine_->SetTableType("MyISAM");
    engine_->ConversionStarted = [&] { events_.push_back("started"); };
    engine_->ConvertingTable = [&](const std::string& t) { events_.push_back("converting " + t); };
    engine_->TableConverted = [&](const std::string& t) { events_.push_back("converted " + t); };
    engine_->ConversionFinished = [&] { events_.push_back("finished"); };
    // Errors share the list with the other events; the "error " prefix is what Errors() picks them
    // out by.
    engine_->ConversionError = [&](const std::string& t) { events_.push_back("error " + t); };
    engine_->RecordConverted = [&] { ++records_; };
  }

  // Connects the source and loads every table, all selected.
  void Load(const std::string& fixture, bool fields_selected = true) {
    access_.DBPath(CopyOf(fixture).string());
    ASSERT_TRUE(access_.Connect()) << access_.LastError();
    engine_->Tables()->ClearAll();
    ASSERT_TRUE(engine_->ReadTables()) << engine_->LastError();
    std::vector<std::string> names;
    for (const auto& t : *engine_->Tables()) names.push_back(t->TableName());
    // The list passed to LoadTablesData ends with an empty name after the real ones.
    names.emplace_back();
    engine_->LoadTablesData(names, true, fields_selected);
  }

  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      // rfind with position 0 can match at the start only, so this is a prefix test. The prefix
      // stays on the returned strings.
      if (e.rfind("error ", 0) == 0) out.push_back(e);
    }
    return out;
  }

  // Every selected column of every converted table, row by row: what the
  // source holds against what MySQL holds.
  void ExpectSameRows(const std::string& note) {
    // Rows are paired by position: neither query has an ORDER BY, so both sides must return them
    // in the same order, and the target must hold nothing but the converted rows. Target columns
    // are looked up under their source names, so this doesn't suit a run that renames columns.
    // Table names may differ, since TargetName is used for them.
    for (const auto& t : *engine_->Tables()) {
      // A table that was not converted is passed over without a failure, so callers check the
      // errors or the number of converted tables themselves.
      if (!t->Selected() || !t->Converted()) continue;
      SCOPED_TRACE(note + " table " + t->TableName());
      std::vector<field*> cols;
      std::string source_list, target_list;
      for (const auto& f : *t->Fields()) {
        if (!f->Selected()) continue;
        // Both column lists and cols grow together, so index c below means the same column in the
        // source, in MySQL and in cols.
        cols.push_back(f.get());
        source_list += (source_list.empty() ? "[" : ",[") + f->FieldName() + "]";
        target_list += (target_list.empty() ? "" : ",") + QuoteIdentifier(f->FieldName());
      }
      ADODB::Recordset src;
      src.Open("SELECT " + source_list + " FROM [" + t->TableName() + "]", *access_.cnn1, ADODB::adOpenKeyset,
               ADODB::adLockOptimistic);
      ConversionDirection = 0;
      // The rows are read back over a connection of their own, not the one the engine converted
      // with.
      MYSQL_CONNECTION other;
      ASSERT_TRUE(Server().Open(other, DbName()));
      auto dst = other.Execute("SELECT " + target_list + " FROM " + QuoteIdentifier(t->TargetName()));
      ASSERT_EQ(other.Error().Number(), 0) << other.Error().Description();
      ConversionDirection = 1;
      int row = 0;
      dst->MoveFirst();
      // The source drives the loop. Running out of MySQL rows early is fatal, as there is nothing
      // left to compare, while surplus rows show up in the end-of-data check after the loop.
      while (!src.Eof()) {
        ++row;
        ASSERT_FALSE(dst->IsEOF()) << "MySQL has fewer rows: " << row - 1;
        for (size_t c = 0; c < cols.size(); ++c) {
          const ADODB::Variant v = src.Fields(c).Value();
          const SqlValue got = dst->Fields(static_cast<int>(c)).Value();
          ExpectSameValue(v, got, cols[c]->DataType(), "row " + std::to_string(row) + " column " + cols[c]->FieldName());
        }
        src.MoveNext();
        dst->MoveNext();
      }
      EXPECT_TRUE(dst->IsEOF()) << "MySQL has more rows than the source";
    }
  }

  // Chooses the comparison by the kind of the source value; type, the column's MySQL type, only
  // loosens the tolerance for FLOAT and shortens dates for DATE. A failed assertion ends this one
  // comparison, and the caller goes on with the next column.
  static void ExpectSameValue(const ADODB::Variant& v, const SqlValue& got, const std::string& type,
                              const std::string& where) {
    using VK = jet::Variant::Kind;
    // Null and empty source values must both arrive as NULL. An empty text is not among them: it
    // is of kind kText and compared as text.
    if (v.null() || v.empty()) {
      EXPECT_TRUE(got.IsNull()) << where << ": " << got.Text();
      return;
    }
    ASSERT_TRUE(got.IsText()) << where << " is NULL in MySQL";
    switch (v.kind()) {
      case VK::kBool:
        EXPECT_EQ(got.Text(), v.AsBool() ? "1" : "0") << where;
        return;
      case VK::kByte:
      case VK::kShort:
      case VK::kLong:
        EXPECT_EQ(got.Text(), std::to_string(v.AsInt64())) << where;
        return;
      case VK::kSingle:
      case VK::kDouble:
      case VK::kCurrency:
      case VK::kDecimal: {
        // Currency is an integer scaled by 10000, so 12345 stands for 1.2345. Decimals go through
        // their text form to become a double.
        const double want = v.kind() == VK::kDecimal ? std::stod(v.decimal().ToString())
                            : v.kind() == VK::kCurrency ? static_cast<double>(v.currency().scaled) / 10000
                                                        : v.AsDouble();
        const double have = std::stod(got.Text());
        // Single precision holds about seven significant digits, so those values get a wider
        // relative tolerance, whether the source or the MySQL column is the narrow side.
        const double tolerance = v.kind() == VK::kSingle || type == "FLOAT" ? 1e-6 : 1e-12;
        // The allowed gap grows with the value: for 1000 it is about 0.001 in single precision and
        // 0.000000002 otherwise. The fixed 1e-9 keeps a margin when the expected value is 0.
        EXPECT_NEAR(have, want, std::fabs(want) * tolerance + 1e-9) << where;
        return;
      }
      case VK::kDate: {
        a2m::DateParts d = a2m::DateFromOle(v.date().days);
        std::string want = a2m::FormatDateTime(d);
        // 1899-12-30 is day zero of OLE dates, so a value on that day is a time without a date and
        // is expected with a zero date: 0.5 becomes "0000-00-00 " and the time for noon.
        if (d.year == 1899 && d.month == 12 && d.day == 30) want = "0000-00-00 " + a2m::FormatTime(d);
        // The first 10 characters are the date part, as in "2004-01-31". This comes after the
        // day-zero case, so such a value in a DATE column is expected as "0000-00-00".
        if (type == "DATE") want = want.substr(0, 10);
        EXPECT_EQ(got.Text(), want) << where;
        return;
      }
      case VK::kText:
        EXPECT_EQ(got.Text(), v.text()) << where;
        return;
      case VK::kBinary:
        EXPECT_EQ(got.Text(), v.binary().bytes) << where;
        return;
      case VK::kGuid:
        EXPECT_EQ(got.Text(), v.guid().ToString()) << where;
        return;
      // A kind not handled above fails the test instead of passing unchecked.
      default:
        ADD_FAILURE() << where << ": unexpected source kind";
    }
  }

  std::vector<std::string> events_;
  int records_ = 0;
};

TEST_F(EngineE2ETest, EveryFixtureConvertsWithEqualRows) {
  const char* fixtures[] = {"test2.mdb",        "fixedNumericTest.mdb", "fixedTextTest.mdb",
                            "indexTest.mdb",    "compIndexTest.mdb",    "bigIndexTest.mdb",
                            "delColTest.mdb",   "overflowTest.mdb",     "index-codes.mdb"};
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    // The fixtures share table names. A table left behind would be appended to rather than
    // created, and the row comparison would then fail.
    for (const auto& t : std::vector<std::string>{"Table1", "Table2", "Table3"}) Exec("DROP TABLE IF EXISTS " + t);
    events_.clear();
    records_ = 0;
    Load(name);
    ASSERT_GT(engine_->Tables()->Count(), 0);
    // ConvertedTables is measured as a difference because the same engine runs once per fixture.
    // The record counts are compared directly, and records_ is set back by hand above.
    const int16_t converted_before = engine_->ConvertedTables();
    engine_->Convert();
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_EQ(engine_->ConvertedTables() - converted_before, engine_->Tables()->Count());
    EXPECT_EQ(engine_->ConvertedRecords(), engine_->TotalRecords());
    EXPECT_EQ(records_, engine_->TotalRecords());
    // front() and back() need a non-empty list, hence the fatal check first.
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(events_.front(), "started");
    EXPECT_EQ(events_.back(), "finished");
    // Index 0 is "started", then each table adds two events in table order. With three tables they
    // fill indexes 1 to 6 and "finished" is at 7; the bound on e + 1 covers both reads in a step.
    size_t e = 1;
    for (const auto& t : *engine_->Tables()) {
      ASSERT_LT(e + 1, events_.size());
      EXPECT_EQ(events_[e++], "converting " + t->TableName());
      EXPECT_EQ(events_[e++], "converted " + t->TableName());
    }
    ExpectSameRows(name);
    for (const auto& t : *engine_->Tables()) Exec("DROP TABLE IF EXISTS " + QuoteIdentifier(t->TargetName()));
  }
}

// A table that held another number of rows than its definition counts is
// converted whole, and the log says so: Access left the count of Table1 in
// index-codes.mdb one short.
TEST_F(EngineE2ETest, RowsOffTheDefinitionsCountAreLogged) {
  // The lines each fixture must leave in the log. The second case expects none, which shows that
  // matching counts are not reported.
  struct Case {
    const char* fixture;
    std::vector<std::string> lines;
  } cases[] = {
      {"index-codes.mdb", {"\"The table 'Table1' holds 275 rows, but its definition counts 274.\""}},
      {"compIndexTest.mdb", {}},
  };
  const fs::path log = test::TempDir("a2m_engine_e2e_test") / "counts.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    events_.clear();
    Load(c.fixture);
    for (const auto& t : *engine_->Tables()) Exec("DROP TABLE IF EXISTS " + QuoteIdentifier(t->TargetName()));
    // Removed for each case so that lines from the one before can't be counted again.
    fs::remove(log);
    engine_->SetLogFilePath(log.string());
    engine_->Convert();
    engine_->SetLogFilePath("");
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_EQ(engine_->ConvertedRecords(), engine_->TotalRecords());
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // getline splits at the line feed only, so a line ending in CR LF would keep its CR and not
      // equal the expected text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find("definition counts") != std::string::npos) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    for (const auto& t : *engine_->Tables()) Exec("DROP TABLE IF EXISTS " + QuoteIdentifier(t->TargetName()));
  }
}

// A data page of a table that has become something else (here: handed to
// another table) stops the copy of that table with an error; it is not
// passed over as if the rows on it had never been.
TEST_F(EngineE2ETest, DamagedDataPageIsAnError) {
  Load("compIndexTest.mdb");
  // Confirms the fixture is laid out as the byte offsets below assume.
  ASSERT_EQ(engine_->Tables()->Item("Table1")->nRecords(), 512);
  // Table1 (definition on page 15) keeps its 512 rows on pages 17 to 20.
  std::string file;
  {
    std::ifstream in(access_.DBPath(), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Pages are 4096 bytes, so page 18 starts at byte 73728. Its first byte, 1, marks a data page,
  // and the number at offset 4 is the definition page of the table that owns it. Checking both
  // first makes sure that the edit hits the owner field and nothing else.
  ASSERT_EQ(file[18 * 4096], 0x01);
  ASSERT_EQ(file[18 * 4096 + 4], 15);
  // Only the low byte changes, which turns owner 15 into 21 and leaves the rest of the page as it
  // was.
  file[18 * 4096 + 4] = 21;
  // The source connection is let go before its file is rewritten, and opened again afterwards so
  // that the conversion reads the changed page.
  access_.cnn1.reset();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Connect opens the file.
  std::ofstream(access_.DBPath(), std::ios::binary | std::ios::trunc) << file;
  ASSERT_TRUE(access_.Connect()) << access_.LastError();
  Exec("DROP TABLE IF EXISTS `Table1`");
  engine_->Convert();
  ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Errors()[0].rfind("error Reading the rows of table 'Table1' stopped: ", 0), 0u) << Errors()[0];
  EXPECT_NE(Errors()[0].find("page 18 of the table at page 15 belongs to another table"), std::string::npos)
      << Errors()[0];
  // The copy stopped partway, so the count must stay below the 512 rows of the intact table.
  EXPECT_LT(engine_->ConvertedRecords(), 512);
  Exec("DROP TABLE IF EXISTS `Table1`");
}

TEST_F(EngineE2ETest, KeysAndIndexesOfTheSource) {
  Load("indexTest.mdb");
  engine_->Convert();
  ASSERT_EQ(Errors(), std::vector<std::string>{});
  // SHOW CREATE TABLE returns the table's name in column 0 and the statement in column 1.
  const std::string t1 = Exec("SHOW CREATE TABLE `Table1`")->Fields(1).Value().Text();
  EXPECT_NE(t1.find("PRIMARY KEY (`id`)"), std::string::npos) << t1;
  EXPECT_NE(t1.find("`id` int(11) NOT NULL"), std::string::npos) << t1;

  // A 255-character text index over MyISAM's 1000-byte key limit under
  // utf8mb4 gets a prefix; the table and its rows are still there.
  Exec("DROP TABLE `Table1`");
  Load("bigIndexTest.mdb");
  events_.clear();
  engine_->Convert();
  ASSERT_EQ(Errors(), std::vector<std::string>{});
  const std::string big = Exec("SHOW CREATE TABLE `Table1`")->Fields(1).Value().Text();
  // utf8mb4 takes up to 4 bytes a character: 255 characters would need 1020 bytes, while 250 come
  // to exactly 1000.
  EXPECT_NE(big.find("KEY `col1` (`col1`(250))"), std::string::npos) << big;
  ExpectSameRows("bigIndexTest");
}

TEST_F(EngineE2ETest, DefinitionOnlyOverwriteAndSynchronise) {
  Load("indexTest.mdb");
  engine_->SetDefinitionOnly(true);
  engine_->Convert();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Table1`"), "0");
  // A table counts as converted once its definition is made, even with no rows copied.
  EXPECT_TRUE(engine_->Tables()->Item("Table1")->Converted());
  EXPECT_EQ(engine_->ConvertedRecords(), 0);

  // Into the existing, empty tables: rows appended.
  engine_->SetDefinitionOnly(false);
  Load("indexTest.mdb");
  engine_->Convert();
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  // Kept as the reference for the two runs below, neither of which may change the number of rows.
  const std::string rows = Scalar("SELECT COUNT(*) FROM `Table1`");
  EXPECT_EQ(rows, std::to_string(engine_->Tables()->Item("Table1")->nRecords()));
  ExpectSameRows("appended");

  // Again: every row hits the primary key; each table reports its rejected
  // rows once, with the server's reason.
  events_.clear();
  Load("indexTest.mdb");
  engine_->Convert();
  std::vector<std::string> errors = Errors();
  // One error for each of the fixture's three tables, not one for each rejected row.
  ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(events_);
  EXPECT_NE(errors[0].find("of table 'Table1' could not be inserted"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Duplicate entry"), std::string::npos) << errors[0];
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Table1`"), rows);
  EXPECT_EQ(engine_->ConvertedRecords(), 0);

  // Overwrite: dropped, created, filled once.
  events_.clear();
  Load("indexTest.mdb");
  engine_->SetOverwriteTables(true);
  engine_->Convert();
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  // An unchanged count shows that the old rows went with the dropped table; appending would have
  // doubled it.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Table1`"), rows);

  // A target table lacking columns gets them, and the rows are appended.
  Exec("DROP TABLE `Table2`");
  // There is no key on id and no data column, so the added column and the row already there can
  // both be told apart from what the conversion brings.
  Exec("CREATE TABLE `Table2` (`id` INT) ENGINE=MyISAM");
  Exec("INSERT INTO `Table2` VALUES (-1)");
  events_.clear();
  Load("indexTest.mdb");
  // Overwriting was switched on above and would carry over; it would drop the table and the row -1
  // with it.
  engine_->SetOverwriteTables(false);
  for (const auto& t : *engine_->Tables()) t->SetSelected(t->TableName() == "Table2");
  engine_->Convert();
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  const std::string t2 = Exec("SHOW CREATE TABLE `Table2`")->Fields(1).Value().Text();
  EXPECT_NE(t2.find("`data` varchar(50)"), std::string::npos) << t2;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Table2`"),
            std::to_string(engine_->Tables()->Item("Table2")->nRecords() + 1));
  // The one NULL belongs to the row -1, which was there before the column was added.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Table2` WHERE `data` IS NULL"), "1");
}

TEST_F(EngineE2ETest, SelectionNamesAndOptions) {
  Load("fixedTextTest.mdb", false);
  auto users = engine_->Tables()->Item("users");
  ASSERT_TRUE(users);
  EXPECT_EQ(users->Fields()->Count(), 10);
  // Load left all ten fields unselected, so these three are the only ones converted.
  for (const char* name : {"i_user_id", "c_user_login", "d_stamp_"}) users->Fields()->Item(name)->SetSelected(true);
  users->SetTargetName("user list");
  engine_->SetReplaceSymbols(true);
  // Both the space and the underscore are replaced by "-": "user list" becomes "user-list", and
  // i_user_id becomes i-user-id, which casing 0 then turns into I-USER-ID.
  engine_->SetGarbageSymbols(" _");
  engine_->SetSymbolReplaceString("-");
  engine_->SetColumnNameCasing(0);
  engine_->Convert();
  ASSERT_EQ(Errors(), std::vector<std::string>{});
  // Convert writes the cleaned name back to the table object, so TargetName now gives the name
  // used on the server.
  EXPECT_EQ(users->TargetName(), "user-list");
  const std::string def = Exec("SHOW CREATE TABLE `user-list`")->Fields(1).Value().Text();
  EXPECT_NE(def.find("`I-USER-ID` int(11) NOT NULL"), std::string::npos) << def;
  EXPECT_NE(def.find("`C-USER-LOGIN` varchar(32) NOT NULL"), std::string::npos) << def;
  // The index refers to its column by the new name, while its own name keeps its mixed case.
  EXPECT_NE(def.find("KEY `Users2-1-idx` (`C-USER-LOGIN`)"), std::string::npos) << def;
  EXPECT_EQ(def.find("SESSION"), std::string::npos) << "unselected columns and their indexes stay out\n" << def;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `user-list`"), std::to_string(users->nRecords()));
}

TEST_F(EngineE2ETest, HeapExcludesTablesWithMemoColumns) {
  Load("test2.mdb");
  engine_->SetTableType("HEAP");
  EXPECT_EQ(engine_->CheckTableType(),
            "One or more of your selected tables contains Text/Blob column(s) which are not supported in HEAP tables.");
  engine_->ExcludeConflictedTables();
  EXPECT_FALSE(engine_->Tables()->Item("MSP_PROJECTS")->Selected());
  engine_->Convert();
  // With no table left selected, the run still reports its start and end, with no error in
  // between.
  EXPECT_EQ(events_, (std::vector<std::string>{"started", "finished"}));

  // The table type is still HEAP from above; this source has no conflicting columns, so its tables
  // pass the check.
  Load("indexTest.mdb");
  EXPECT_EQ(engine_->CheckTableType(), "OK");
  engine_->Convert();
  // HEAP is the older name for the MEMORY engine, and the server reports the table under the
  // latter.
  EXPECT_NE(Exec("SHOW CREATE TABLE `Table1`")->Fields(1).Value().Text().find("ENGINE=MEMORY"), std::string::npos);
}

}  // namespace
}  // namespace quillory
