// Conversions of Access files whose columns carry defaults and the Required
// property (written by our Jet writer): the MySQL columns they become and
// the rows that arrive.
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

fs::path TempDir() { return test::TempDir("a2m_engine_defaults_test"); }

// A fatal assertion can only sit in a function returning void, so MakeDatabase, which returns a
// path, checks each step through this helper. A failure leaves only Ok: it is recorded, and the
// caller runs on.
void Ok(const jet::Status& s) { ASSERT_TRUE(s.ok()) << s.description(); }

// Row 1 takes every default; row 2 gives every value.
fs::path MakeDatabase(const std::string& name) {
  fs::path p = TempDir() / name;
  fs::remove(p);
  std::unique_ptr<jet::DatabaseWriter> w;
  EXPECT_TRUE(jet::DatabaseWriter::Create(p.string(), {}, &w).ok());
  Ok(w->Execute("CREATE TABLE [Defaults] ([ID] COUNTER, [Created] DATETIME DEFAULT Now(), "
                "[Day] DATETIME DEFAULT Date(), [At] DATETIME DEFAULT Time(), [Zero] LONG DEFAULT 0, "
                "[EqZero] LONG DEFAULT =0, [Quote] TEXT(50) DEFAULT \"O'Brien\", [Needed] TEXT(20) NOT NULL, "
                "[Flag] BIT DEFAULT No, [Uid] GUID DEFAULT GenGUID(), [Rnd] LONG DEFAULT GenUniqueID(), "
                "CONSTRAINT [pk] PRIMARY KEY ([ID]))"));
  // A default-constructed Variant marks a column as not given, and the writer then fills in its
  // default. Needed is NOT NULL without a default, so it is the one column row 1 must supply.
  // Values go by position, eleven for the eleven columns above.
  const Variant unset;
  Ok(w->InsertRow("Defaults", {unset, unset, unset, unset, unset, unset, unset, Variant("a"), unset, unset, unset}));
  jet::Guid guid;
  // Multiples of 17 give the bytes 00, 11, 22 up to FF (15 * 17 = 255), so a byte out of place
  // shows at once in the GUID's text.
  for (int i = 0; i < 16; ++i) guid.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 17);
  // An OleDate counts days, with the time of day as the fraction: 38017.75 is 2004-01-31 at 18:00,
  // and 0.5 is noon. ID is left to the counter, which gives 2 here.
  Ok(w->InsertRow("Defaults", {unset, Variant(jet::OleDate{38017.75}), Variant(jet::OleDate{38017}),
                               Variant(jet::OleDate{0.5}), Variant(int32_t{5}), Variant(int32_t{-5}),
                               Variant("it's"), Variant("b"), Variant(true), Variant(guid), Variant(int32_t{7})}));
  Ok(w->Close());
  return p;
}

class EngineDefaultsTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    // An assertion that fails in the base SetUp returns from that function only, so without this
    // check the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    engine_->ConversionError = [&](const std::string& t) { errors_.push_back(t); };
    OpenSource(MakeDatabase("defaults.mdb"), {"Defaults"});
  }
  // Flattens each row to its values joined by "|". SQL NULL becomes "<null>", which keeps it apart
  // from a column holding the text NULL, as COLUMN_DEFAULT does for Uid and Rnd.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    auto rs = Exec(sql);
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
      std::string row;
      for (int32_t i = 0; i < rs->FieldCount(); ++i) {
        SqlValue v = rs->Fields(i).Value();
        row += (i ? "|" : "") + (v.IsNull() ? std::string("<null>") : v.Text());
      }
      out.push_back(row);
    }
    return out;
  }

  std::vector<std::string> errors_;
};

TEST_F(EngineDefaultsTest, DefaultsAndRequiredColumnsBecomeColumnOptions) {
  engine_->SetTableType("InnoDB");
  engine_->Convert();
  ASSERT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(engine_->ConvertedRecords(), 2);

  // Now(), Time() and Date() become the server's own current time or date;
  // a leading "=" goes; the quoted text keeps its apostrophe; Required means
  // NOT NULL; GenGUID() and GenUniqueID() leave no default.
  EXPECT_EQ(Column("SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS "
                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Defaults' ORDER BY ORDINAL_POSITION"),
            (std::vector<std::string>{"ID|int|NO|<null>", "Created|datetime|YES|current_timestamp()",
                                      "Day|date|YES|curdate()", "At|datetime|YES|current_timestamp()",
                                      "Zero|int|YES|0", "EqZero|int|YES|0", "Quote|varchar|YES|'O''Brien'",
                                      "Needed|varchar|NO|<null>", "Flag|tinyint|YES|0", "Uid|varchar|YES|NULL",
                                      "Rnd|int|YES|NULL"}));
  // The rows: defaults the writer filled in, and values given.
  std::vector<std::string> rows = Column(
      "SELECT `Zero`, `EqZero`, `Quote`, `Needed`, `Flag`, `Rnd` <> 0, `Created` IS NOT NULL, `Day` IS NOT NULL, "
      "`Uid` FROM `Defaults` ORDER BY `ID`");
  ASSERT_EQ(rows.size(), 2u);
  // Uid is selected last so that cutting at the final "|" removes the one value that can't be
  // known beforehand.
  EXPECT_EQ(rows[0].substr(0, rows[0].rfind('|')), "0|0|O'Brien|a|0|1|1|1");
  // 38 characters are 32 hexadecimal digits, 4 hyphens and 2 braces.
  EXPECT_EQ(rows[0].size() - rows[0].rfind('|') - 1, 38u) << "a generated GUID: " << rows[0];
  EXPECT_EQ(rows[1], "5|-5|it's|b|1|1|1|1|{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(Column("SELECT `Created`, `Day`, `Rnd` FROM `Defaults` WHERE `ID` = 2"),
            std::vector<std::string>{"2004-01-31 18:00:00|2004-01-31|7"});
}

}  // namespace
}  // namespace quillory
