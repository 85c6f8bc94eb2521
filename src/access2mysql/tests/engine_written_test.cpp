// Conversions of Access files made by our Jet writer, for the column kinds
// and values that no fixture holds: currency, decimals, binary and OLE data,
// long memos, text that needs escaping, unique long text keys, time-only
// dates, auto-numbers outside the key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "access2mysql/tests/engine_test_env.h"
#include "jet/write/new_database.h"
#include "jet/write/writer.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using jet::Variant;

// With QUILLORY_TEST_TMP set, the name given here goes unused and every file lands directly in
// that folder. The databases made below therefore have names of their own, and each is removed
// before it is created, so a file left by an earlier run does no harm.
fs::path TempDir() { return test::TempDir("a2m_engine_written_test"); }

// ASSERT_TRUE leaves only this function, so the caller runs on after a failed step. The failure is
// still recorded as fatal, and when it happens during SetUp, GoogleTest does not start the test
// body.
void Ok(const jet::Status& s) { ASSERT_TRUE(s.ok()) << s.description(); }

// Takes numbers instead of a string literal, because a literal handed over as a C string would end
// at the first zero byte. The same bytes serve as input and as the expected result.
std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out += static_cast<char>(c);
  return out;
}

// Holds both kinds of quote, a backslash, a backtick and a comment marker. If one of them went
// unescaped into an INSERT, the statement would break or the text would come back changed.
const std::string kTricky = "O'Brien \"quoted\" back\\slash `tick` ; -- DROP TABLE x;";
const std::string kUnicode = "日本語 🙂 Größe";
// 100,003 characters, more than the 65,535 bytes a MySQL TEXT column holds, so the memo needs a
// longer type. The different ending makes a cut-off tail show in the comparison.
const std::string kLongMemo = std::string(100000, 'm') + "end";

// Kinds: one row per interesting value set.
fs::path MakeDatabase(const std::string& name) {
  // Builds the source file for the fixture. Its rows and the expected lists in the tests belong
  // together: the tests compare whole columns in ID order, so a new row or column here changes
  // those lists, the record count and the yield count.
  fs::path p = TempDir() / name;
  fs::remove(p);
  EXPECT_TRUE(jet::CreateEmptyDatabase(p.string()).ok());
  std::unique_ptr<jet::DatabaseWriter> w;
  EXPECT_TRUE(jet::DatabaseWriter::Open(p.string(), "", &w).ok());
  Ok(w->Execute("CREATE TABLE [Kinds] ([ID] COUNTER, [Txt] TEXT(255), [Uni] TEXT(100), [Memo] MEMO, [Money] CURRENCY, "
                "[Dec] DECIMAL(18,4), [Sng] REAL, [Dbl] DOUBLE, [Yes] BIT, [Byt] BYTE, [Sht] SHORT, "
                "[When] DATETIME, [Bin] VARBINARY(50), [Ole] LONGBINARY, [Id2] GUID, "
                "CONSTRAINT [pk] PRIMARY KEY ([ID]))"));
  // The indexed text is 255 characters wide, which at four bytes each passes the 1000 bytes of a
  // MyISAM key. This index therefore has to come out with a prefix length.
  Ok(w->Execute("CREATE UNIQUE INDEX [TxtKey] ON [Kinds] ([Txt])"));
  Ok(w->Execute("CREATE INDEX [MemoKey] ON [Kinds] ([Memo], [Sht])"));
  // The value is the magnitude divided by ten to the scale, with the sign kept apart: 123456789 at
  // scale 4, negative, is -12345.6789.
  jet::Decimal dec;
  dec.negative = true;
  dec.magnitude = 123456789;
  dec.scale = 4;
  dec.precision = 18;
  jet::Guid guid;
  // Gives the bytes 0x00, 0x11, 0x22 up to 0xFF. Each byte differs, so a swapped group would show
  // in the expected text {00112233-4455-6677-8899-AABBCCDDEEFF}.
  for (int i = 0; i < 16; ++i) guid.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 17);
  // The first row holds ordinary and awkward values, the second mostly extremes, the third mostly
  // nulls. ID is left null for the counter to fill, giving 1, 2 and 3. Currency counts
  // ten-thousandths, so -12345678 is -1234.5678. Dates count days from 1899-12-30, with the
  // fraction as time of day: 38017.75 is 2004-01-31 18:00, and 0.5854166666666667 has no day part
  // and is 14:03 alone.
  std::vector<std::vector<Variant>> rows = {
      {Variant::MakeNull(), Variant(kTricky), Variant(kUnicode), Variant(kLongMemo), Variant(jet::Currency{-12345678}), Variant(dec),
       Variant(1.1f), Variant(0.1), Variant(true), Variant(uint8_t{255}), Variant(int16_t{-32768}),
       Variant(jet::OleDate{38017.75}), Variant(jet::Binary{Bytes({0, 1, 2, 0x27, 0x5c, 0xff})}),
       Variant(jet::Binary{std::string(70000, '\x01') + Bytes({0, 0xfe})}), Variant(guid)},
      {Variant::MakeNull(), Variant(std::string(255, 'w')), Variant::MakeNull(), Variant(std::string("line1\r\nline2\ttab")),
       Variant(jet::Currency{9223372036854775807LL}), Variant::MakeNull(), Variant(-3.4e38f), Variant(1e308),
       Variant(false), Variant(uint8_t{0}), Variant(int16_t{32767}), Variant(jet::OleDate{0.5854166666666667}),
       Variant::MakeNull(), Variant::MakeNull(), Variant::MakeNull()},
      {Variant::MakeNull(), Variant::MakeNull(), Variant::MakeNull(), Variant::MakeNull(), Variant::MakeNull(), Variant::MakeNull(),
       Variant::MakeNull(), Variant::MakeNull(), Variant(false), Variant::MakeNull(), Variant::MakeNull(),
       Variant(jet::OleDate{-36522.25}), Variant(jet::Binary{""}), Variant::MakeNull(), Variant::MakeNull()},
  };
  for (const auto& r : rows) Ok(w->InsertRow("Kinds", r));
  // An auto-number that is not the key, and a key on text.
  Ok(w->Execute("CREATE TABLE [Counted] ([Code] TEXT(20) NOT NULL, [N] COUNTER, CONSTRAINT [pk2] PRIMARY KEY ([Code]))"));
  Ok(w->InsertRow("Counted", {Variant("a"), Variant::MakeNull()}));
  Ok(w->InsertRow("Counted", {Variant("b"), Variant::MakeNull()}));
  // Names that a statement must not take for anything but names.
  Ok(w->Execute("CREATE TABLE [Odd \\ 'name'] ([Col \\ \"x\"] LONG)"));
  // The writer takes the bare name without brackets, while the CREATE TABLE statement above needs
  // them.
  Ok(w->InsertRow("Odd \\ 'name'", {Variant(int32_t{7})}));
  Ok(w->Close());
  return p;
}

// Converts a freshly written database for each test and collects the engine's error messages.
// SetUp leaves the three source tables loaded and selected but converts nothing, so a test can set
// its options first and then call Convert.
class EngineWrittenTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    // Without this return a failed base SetUp could leave engine_ null, and the next line would
    // dereference it.
    if (HasFatalFailure()) return;
    engine_->ConversionError = [&](const std::string& t) { errors_.push_back(t); };
    OpenSource(MakeDatabase("kinds.mdb"), {"Kinds", "Counted", "Odd \\ 'name'"});
  }
  // SHOW CREATE TABLE answers with the table's name in column 0 and the statement in column 1.
  std::string Create(const std::string& t) { return Exec("SHOW CREATE TABLE `" + t + "`")->Fields(1).Value().Text(); }
  // Reads the first column of the result as text, in the order of the query. A null becomes the
  // marker <null>, so it cannot be mistaken for an empty text in the comparisons.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    auto rs = Exec(sql);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      SqlValue v = rs->Fields(0).Value();
      out.push_back(v.IsNull() ? "<null>" : v.Text());
    }
    return out;
  }

  // Filled by the ConversionError callback and never cleared, so a test that converts twice sees
  // the messages of both runs together.
  std::vector<std::string> errors_;
};

TEST_F(EngineWrittenTest, EveryKindOfValueArrivesUnchanged) {
  engine_->SetTableType("MyISAM");
  int yields = 0;
  engine_->Yield = [&] { ++yields; };
  engine_->Convert();
  ASSERT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(engine_->ConvertedRecords(), 6);
  // Kinds has 3 rows of 15 columns, Counted 2 rows of 2 and the oddly named table 1 row of 1,
  // which makes 45 + 4 + 1 = 50 calls.
  EXPECT_EQ(yields, 3 * 15 + 2 * 2 + 1 * 1) << "once before each value of each row";

  const std::string kinds = Create("Kinds");
  for (const char* part : {"`Memo` longtext", "`Money` decimal(19,4)", "`Dec` decimal(18,4)", "`Sng` float",
                           "`Dbl` double", "`Yes` tinyint(1)", "`Byt` tinyint(3) unsigned",
                           "`Sht` smallint(6)", "`When` datetime", "`Bin` longblob", "`Ole` longblob",
                           "`Id2` varchar(50)", "PRIMARY KEY (`ID`)", "UNIQUE KEY `TxtKey` (`Txt`(250))",
                           "KEY `MemoKey` (`Memo`(10),`Sht`)"}) {
    // Looks for fragments instead of comparing the whole statement, since the rest of what SHOW
    // CREATE TABLE prints depends on the server.
    EXPECT_NE(kinds.find(part), std::string::npos) << part << "\n" << kinds;
  }
  const std::string order = " FROM `Kinds` ORDER BY `ID`";
  EXPECT_EQ(Column("SELECT `Txt`" + order), (std::vector<std::string>{kTricky, std::string(255, 'w'), "<null>"}));
  EXPECT_EQ(Column("SELECT `Uni`" + order), (std::vector<std::string>{kUnicode, "<null>", "<null>"}));
  EXPECT_EQ(Column("SELECT `Memo`" + order),
            (std::vector<std::string>{kLongMemo, "line1\r\nline2\ttab", "<null>"}));
  EXPECT_EQ(Column("SELECT `Money`" + order),
            (std::vector<std::string>{"-1234.5678", "922337203685477.5807", "<null>"}));
  EXPECT_EQ(Column("SELECT `Dec`" + order), (std::vector<std::string>{"-12345.6789", "<null>", "<null>"}));
  // The source value is a 32-bit float. Written out with the digits of a double it would read
  // 1.10000002384..., so the expected 1.1 shows that single precision is respected.
  EXPECT_EQ(Column("SELECT `Sng`" + order), (std::vector<std::string>{"1.1", "-3.4e38", "<null>"}));
  EXPECT_EQ(Column("SELECT `Dbl`" + order), (std::vector<std::string>{"0.1", "1e308", "<null>"}));
  EXPECT_EQ(Column("SELECT `Yes`" + order), (std::vector<std::string>{"1", "0", "0"}));
  EXPECT_EQ(Column("SELECT `Byt`" + order), (std::vector<std::string>{"255", "0", "<null>"}));
  EXPECT_EQ(Column("SELECT `Sht`" + order), (std::vector<std::string>{"-32768", "32767", "<null>"}));
  // A value without a day part keeps only its time and gets the zero date. Before 1899-12-30 the
  // fraction still counts forward within the day: -36522.25 is day -36522, 1800-01-01, at 06:00.
  EXPECT_EQ(Column("SELECT `When`" + order),
            (std::vector<std::string>{"2004-01-31 18:00:00", "0000-00-00 14:03:00", "1800-01-01 06:00:00"}));
  EXPECT_EQ(Column("SELECT `Bin`" + order),
            (std::vector<std::string>{Bytes({0, 1, 2, 0x27, 0x5c, 0xff}), "<null>", ""}));
  EXPECT_EQ(Column("SELECT `Ole`" + order),
            (std::vector<std::string>{std::string(70000, '\x01') + Bytes({0, 0xfe}), "<null>", "<null>"}));
  EXPECT_EQ(Column("SELECT `Id2`" + order),
            (std::vector<std::string>{"{00112233-4455-6677-8899-AABBCCDDEEFF}", "<null>", "<null>"}));

  const std::string counted = Create("Counted");
  EXPECT_NE(counted.find("PRIMARY KEY (`Code`)"), std::string::npos) << counted;
  // MySQL accepts an AUTO_INCREMENT column only if it is a key. The primary key here is on Code,
  // so N would make the CREATE TABLE fail without an index of its own.
  EXPECT_NE(counted.find("KEY `N` (`N`)"), std::string::npos) << "the auto-number gets a key of its own\n"
                                                                << counted;
  EXPECT_EQ(Column("SELECT `N` FROM `Counted` ORDER BY `Code`"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column("SELECT `Col \\ \"x\"` FROM `Odd \\ 'name'`"), std::vector<std::string>{"7"});
}

TEST_F(EngineWrittenTest, NullOptionsAndTheHeapCheck) {
  engine_->SetTableType("InnoDB");
  engine_->SetConvertNullToEmpty(true);
  engine_->SetConvertNullToZero(true);
  engine_->Tables()->Item("Kinds")->SetDateTimeType("DATE");
  // Leaves out the source indexes of Counted. The key on N must still appear, because the server
  // demands it for the auto-number.
  engine_->Tables()->Item("Counted")->SetConvertIndexes(false);
  engine_->Convert();
  EXPECT_NE(Create("Counted").find("KEY `N` (`N`)"), std::string::npos)
      << "the auto-number keeps its key without the source indexes";
  ASSERT_EQ(errors_, std::vector<std::string>{});
  // The third row is the one whose text, memo, currency, short and OLE values are null in the
  // source, so it shows what each option puts in their place.
  const std::string last = " FROM `Kinds` WHERE `ID` = 3";
  EXPECT_EQ(Column("SELECT `Txt`" + last), std::vector<std::string>{""});
  EXPECT_EQ(Column("SELECT `Memo`" + last), std::vector<std::string>{""});
  EXPECT_EQ(Column("SELECT `Money`" + last), std::vector<std::string>{"0.0000"});
  EXPECT_EQ(Column("SELECT `Sht`" + last), std::vector<std::string>{"0"});
  // Neither option touches a binary column: its null stays null.
  EXPECT_EQ(Column("SELECT `Ole`" + last), std::vector<std::string>{"<null>"});
  // A DATE column drops the time of day, so the value that was only a time, 14:03, is left as the
  // bare zero date.
  EXPECT_EQ(Column("SELECT `When` FROM `Kinds` ORDER BY `ID`"),
            (std::vector<std::string>{"2004-01-31", "0000-00-00", "1800-01-01"}));

  engine_->SetTableType("HEAP");
  // Kinds also has memo and binary columns, which HEAP tables cannot hold either. With it
  // deselected, the auto-number of Counted is the conflict to be found.
  engine_->Tables()->Item("Kinds")->SetSelected(false);
  EXPECT_EQ(engine_->CheckTableType(),
            "One or more of your selected tables contains 'AutoNumber' column(s) which are not supported in HEAP "
            "tables.");
  engine_->ExcludeConflictedTables();
  EXPECT_FALSE(engine_->Tables()->Item("Counted")->Selected());
}

// A table the source cannot give rows for is reported, not passed off as
// copied.
TEST_F(EngineWrittenTest, UnreadableSourceTableIsReported) {
  engine_->SetTableType("MyISAM");
  // Deselects the tables loaded by SetUp, so that the ghost table is the only one converted and
  // the single expected error can only be its own.
  for (const auto& t : *engine_->Tables()) t->SetSelected(false);
  Table ghost;
  ghost.SetTableName("Ghost");
  ghost.SetTargetName("Ghost");
  ghost.SetSelected(true);
  // The table is known to the engine's list but does not exist in the source file. Its column is
  // then added through the returned entry, the one held by the list, and not through the local
  // ghost.
  auto stored = engine_->Tables()->AddTable(ghost, "Ghost");
  field f;
  f.SetFieldName("A");
  f.SetDataType("LONG");
  f.SetOrdinalPosition(1);
  f.SetSelected(true);
  stored->Fields()->AddField(f, "A");
  engine_->Convert();
  // Has to be an ASSERT, because the next check indexes the first element.
  ASSERT_EQ(errors_.size(), 1u) << ::testing::PrintToString(errors_);
  // rfind with position 0 tests for a prefix. The reason that follows comes from the source and is
  // left open.
  EXPECT_EQ(errors_[0].rfind("Reading the rows of table 'Ghost' stopped: ", 0), 0u) << errors_[0];
}

// Many rows into a table that already holds some of their keys: every
// refused row fails alone wherever it falls (singly, in a run longer than
// the rows under way at once, across the transactions of the copy), every
// other row arrives, and one error tells the count and the first reason.
TEST_F(EngineWrittenTest, RefusedRowsAmongManyFailAlone) {
  constexpr int kRows = 9000;
  const fs::path p = TempDir() / "many.mdb";
  fs::remove(p);
  Ok(jet::CreateEmptyDatabase(p.string()));
  std::unique_ptr<jet::DatabaseWriter> w;
  Ok(jet::DatabaseWriter::Open(p.string(), "", &w));
  Ok(w->Execute("CREATE TABLE [Many] ([ID] LONG NOT NULL, [V] TEXT(10), CONSTRAINT [pk] PRIMARY KEY ([ID]))"));
  for (int i = 1; i <= kRows; ++i) Ok(w->InsertRow("Many", {Variant(int32_t{i}), Variant("a" + std::to_string(i))}));
  Ok(w->Close());

  AccessConnection access;
  access.DBPath(p.string());
  ASSERT_TRUE(access.Connect()) << access.LastError();
  // Points the engine at a second connection; the fixture's own stays on kinds.mdb.
  engine_->SetAccessCon(&access);
  ASSERT_TRUE(engine_->ReadTables());
  engine_->LoadTablesData({"Many", ""}, true, true);
  engine_->SetTableType("InnoDB");
  // The first run creates the table without rows, so that the colliding keys can be inserted
  // before the second run copies the data.
  engine_->SetDefinitionOnly(true);
  engine_->Convert();
  ASSERT_EQ(errors_, std::vector<std::string>{});

  // Taken: every tenth key, a run of 600 keys, and the last key.
  std::vector<int> taken;
  for (int id = 7; id <= kRows; id += 10) {
    // Keys from 3000 to 3599 are left to the next loop, since a key listed twice would make the
    // INSERT itself fail. There are 900 keys ending in 7, less 60 in that range, plus the run of
    // 600 and key 9000: 1441 refused rows and 7559 that arrive.
    if (id < 3000 || id >= 3600) taken.push_back(id);
  }
  for (int id = 3000; id < 3600; ++id) taken.push_back(id);
  taken.push_back(kRows);
  std::string insert = "INSERT INTO `Many` VALUES ";
  for (size_t i = 0; i < taken.size(); ++i) insert += (i ? ", (" : "(") + std::to_string(taken[i]) + ", 'old')";
  Exec(insert);
  const int refused = static_cast<int>(taken.size());

  int records = 0;
  engine_->RecordConverted = [&] { ++records; };
  engine_->SetDefinitionOnly(false);
  engine_->LoadTablesData({"Many", ""}, true, true);
  engine_->Convert();
  // The count covers all refused rows, but the reason is that of the first one, key 7, the lowest
  // key taken.
  EXPECT_EQ(errors_, std::vector<std::string>{std::to_string(refused) +
                                              " rows of table 'Many' could not be inserted; the server's first "
                                              "reason: Duplicate entry '7' for key 'PRIMARY'"});
  EXPECT_EQ(engine_->ConvertedRecords(), kRows - refused);
  EXPECT_EQ(records, kRows - refused);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Many`"), std::to_string(kRows));
  // Checks each copied row's text against its own key, which a mere count would not do: a value
  // shifted to a neighbouring row fails here.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Many` WHERE `V` = CONCAT('a', `ID`)"), std::to_string(kRows - refused));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Many` WHERE `V` = 'old'"), std::to_string(refused));
}

// Upper case may lengthen a name (ß becomes SS), and the replacement of
// symbols may hold a replaced symbol itself: the key, the indexes and the
// rows name the columns and the table as the CREATE TABLE did.
TEST_F(EngineWrittenTest, RowsAndKeysUseTheTargetNames) {
  const fs::path p = TempDir() / "names.mdb";
  fs::remove(p);
  Ok(jet::CreateEmptyDatabase(p.string()));
  std::unique_ptr<jet::DatabaseWriter> w;
  Ok(jet::DatabaseWriter::Open(p.string(), "", &w));
  Ok(w->Execute("CREATE TABLE [Maße] ([Straße] TEXT(20) NOT NULL, [Größe] LONG, "
                "CONSTRAINT [pk] PRIMARY KEY ([Straße]))"));
  Ok(w->Execute("CREATE INDEX [ByGröße] ON [Maße] ([Größe])"));
  Ok(w->InsertRow("Maße", {Variant("Hauptstraße"), Variant(int32_t{3})}));
  Ok(w->InsertRow("Maße", {Variant("Gasse"), Variant(int32_t{1})}));
  Ok(w->Close());

  // Reconnects the fixture's source to the new file and clears the table list that SetUp had
  // loaded.
  OpenSource(p, {"Maße"});
  engine_->Tables()->Item("Maße")->SetTargetName("Maße-Liste");
  engine_->SetTableType("MyISAM");
  // Casing 0 turns column names to upper case, so Straße with 6 letters becomes STRASSE with 7.
  // The index name ByGröße and the table name keep their case.
  engine_->SetColumnNameCasing(0);
  engine_->SetReplaceSymbols(true);
  engine_->SetGarbageSymbols("-");
  // The replacement contains the symbol it replaces. One pass makes Maße--Liste of Maße-Liste; a
  // second pass over the result would double the hyphens again and name a table that was never
  // created.
  engine_->SetSymbolReplaceString("--");
  engine_->Convert();
  ASSERT_EQ(errors_, std::vector<std::string>{});
  const std::string def = Create("Maße--Liste");
  for (const char* part : {"`STRASSE` varchar(20) NOT NULL", "PRIMARY KEY (`STRASSE`)", "KEY `ByGröße` (`GRÖSSE`)"}) {
    EXPECT_NE(def.find(part), std::string::npos) << part << "\n" << def;
  }
  EXPECT_EQ(Column("SELECT `STRASSE` FROM `Maße--Liste` ORDER BY `GRÖSSE`"),
            (std::vector<std::string>{"Gasse", "Hauptstraße"}));
  EXPECT_EQ(engine_->ConvertedRecords(), 2);
}

}  // namespace
}  // namespace quillory
