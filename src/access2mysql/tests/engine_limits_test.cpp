// The server's limits met by a conversion: row sizes on every path that
// creates or widens a table, the size of one statement, a connection the
// server drops, and two tables that would become one.
#include <gtest/gtest.h>

#include <filesystem>

#include "access2mysql/tests/engine_test_env.h"
#include "jet/write/new_database.h"
#include "jet/write/writer.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using jet::Variant;

void Ok(const jet::Status& s) { ASSERT_TRUE(s.ok()) << s.description(); }

// A table [name] with a LONG key ID and `columns` TEXT(50) columns C1...,
// holding `rows` rows.
void AddWideTable(jet::DatabaseWriter& w, const std::string& name, int columns, int rows) {
  std::string sql = "CREATE TABLE [" + name + "] ([ID] LONG NOT NULL";
  for (int c = 1; c <= columns; ++c) sql += ", [C" + std::to_string(c) + "] TEXT(50)";
  Ok(w.Execute(sql + ", CONSTRAINT [pk] PRIMARY KEY ([ID]))"));
  for (int r = 1; r <= rows; ++r) {
    std::vector<Variant> values{Variant(int32_t{r})};
    for (int c = 1; c <= columns; ++c) values.emplace_back("r" + std::to_string(r) + "c" + std::to_string(c));
    Ok(w.InsertRow(name, values));
  }
}

class EngineLimitsTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    if (HasFatalFailure()) return;
    engine_->ConversionError = [&](const std::string& t) { errors_.push_back(t); };
    engine_->TableConverted = [&](const std::string& t) { converted_.push_back(t); };
  }
  fs::path NewDatabase(const std::string& name, const std::function<void(jet::DatabaseWriter&)>& fill) {
    return test::NewSourceDatabase(test::TempDir("a2m_engine_limits_test") / name, fill);
  }
  // Loads the named tables again, as a new run of the same task would.
  void Reload(const std::vector<std::string>& names) {
    engine_->Tables()->ClearAll();
    ASSERT_TRUE(engine_->ReadTables());
    std::vector<std::string> list = names;
    list.emplace_back();
    engine_->LoadTablesData(list, true, true);
  }
  std::string Session(const std::string& sql) {
    return mysql_.MysqlCnn->Execute(sql)->Fields(1).Value().Text();
  }
  std::string Create(const std::string& t) { return Exec("SHOW CREATE TABLE `" + t + "`")->Fields(1).Value().Text(); }

  std::vector<std::string> errors_;
  std::vector<std::string> converted_;
};

// 89 text columns of 50 characters pass InnoDB's limit on a row in a page
// (4 bytes a character): the widest become TEXT before the one CREATE TABLE
// is sent, and a second run that replaces the table does the same.
TEST_F(EngineLimitsTest, AWideTableFitsOnEveryRun) {
  OpenSource(NewDatabase("wide.mdb", [](jet::DatabaseWriter& w) { AddWideTable(w, "Wide", 89, 3); }), {"Wide"});
  engine_->SetTableType("InnoDB");
  const int before = std::stoi(Session("SHOW SESSION STATUS LIKE 'Com_create_table'"));
  engine_->Convert();
  ASSERT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(std::stoi(Session("SHOW SESSION STATUS LIKE 'Com_create_table'")) - before, 1) << "one statement";
  const std::string first = Create("Wide");
  EXPECT_NE(first.find("`C1` text"), std::string::npos) << first;
  EXPECT_NE(first.find("`C89` varchar(50)"), std::string::npos) << "only as many as needed give way\n" << first;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Wide`"), "3");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Reload({"Wide"});
    engine_->SetOverwriteTables(true);
    engine_->Convert();
    EXPECT_EQ(errors_, std::vector<std::string>{});
    EXPECT_EQ(Create("Wide"), first);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Wide`"), "3");
    EXPECT_EQ(Scalar("SELECT `C89` FROM `Wide` WHERE `ID` = 3"), "r3c89");
  }
  EXPECT_EQ(converted_, (std::vector<std::string>{"Wide", "Wide", "Wide"}));
}

// Columns added to an existing table must fit beside its own.
TEST_F(EngineLimitsTest, ColumnsAddedToAnExistingTableFit) {
  std::string existing = "CREATE TABLE `Wide` (`ID` INT NOT NULL PRIMARY KEY";
  for (int c = 1; c <= 30; ++c) existing += ", `C" + std::to_string(c) + "` VARCHAR(50)";
  Exec(existing + ") ENGINE=InnoDB");
  OpenSource(NewDatabase("sync.mdb", [](jet::DatabaseWriter& w) { AddWideTable(w, "Wide", 70, 2); }), {"Wide"});
  engine_->SetTableType("InnoDB");
  engine_->Convert();
  ASSERT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                   "TABLE_NAME = 'Wide'"),
            "71");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Wide`"), "2");
  EXPECT_EQ(Scalar("SELECT `C70` FROM `Wide` WHERE `ID` = 2"), "r2c70");
}

// A value too large for one statement to the server is refused alone; the
// other rows and the next table arrive over the same connection.
TEST_F(EngineLimitsTest, ARowOverTheServersPacketLimitFailsAlone) {
  const int64_t packet = std::stoll(Scalar("SELECT @@max_allowed_packet"));
  OpenSource(NewDatabase("big.mdb",
                         [&](jet::DatabaseWriter& w) {
                           Ok(w.Execute("CREATE TABLE [Big] ([ID] LONG, [Ole] LONGBINARY)"));
                           Ok(w.InsertRow("Big", {Variant(int32_t{1}), Variant(jet::Binary{"small"})}));
                           // Written as hexadecimal text, twice its size.
                           Ok(w.InsertRow("Big", {Variant(int32_t{2}),
                                                  Variant(jet::Binary{std::string(packet / 2 + 16, 'x')})}));
                           Ok(w.InsertRow("Big", {Variant(int32_t{3}), Variant(jet::Binary{"also small"})}));
                           AddWideTable(w, "After", 2, 2);
                         }),
             {"Big", "After"});
  engine_->SetTableType("MyISAM");
  const std::string connection = Session("SELECT 1, CONNECTION_ID()");
  engine_->Convert();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("1 row of table 'Big' could not be inserted; the server's first reason: the row's "
                             "statement takes ",
                             0),
            0u)
      << errors_[0];
  EXPECT_NE(errors_[0].find("max_allowed_packet of " + std::to_string(packet) + " bytes"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(`ID` ORDER BY `ID`) FROM `Big`"), "1,3");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `After`"), "2");
  EXPECT_EQ(converted_, std::vector<std::string>{"After"}) << "a table with a refused row is not converted";
  EXPECT_EQ(Session("SELECT 1, CONNECTION_ID()"), connection);
}

// The server refuses a packet as long as its max_allowed_packet and drops
// the connection with it: a row whose statement and command byte come to
// exactly that size is refused alone, one byte less is sent.
TEST_F(EngineLimitsTest, ARowAtTheServersPacketLimitFailsAlone) {
  const int64_t packet = std::stoll(Scalar("SELECT @@max_allowed_packet"));
  const int64_t frame = std::string("INSERT INTO `Edge`  ( `ID`,`M` )  VALUES ( 1, '' );").size() + 1;
  OpenSource(NewDatabase("edge.mdb",
                         [&](jet::DatabaseWriter& w) {
                           Ok(w.Execute("CREATE TABLE [Edge] ([ID] LONG, [M] MEMO)"));
                           Ok(w.InsertRow("Edge", {Variant(int32_t{1}), Variant(std::string("small"))}));
                           Ok(w.InsertRow("Edge", {Variant(int32_t{2}), Variant(std::string(packet - frame, 'y'))}));
                           Ok(w.InsertRow("Edge",
                                          {Variant(int32_t{3}), Variant(std::string(packet - frame - 1, 'y'))}));
                           Ok(w.InsertRow("Edge", {Variant(int32_t{4}), Variant(std::string("small"))}));
                         }),
             {"Edge"});
  engine_->SetTableType("InnoDB");
  engine_->Convert();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("1 row of table 'Edge' could not be inserted; the server's first reason: the row's "
                            "statement takes " +
                            std::to_string(packet - 1) + " bytes"),
            std::string::npos)
      << errors_[0];
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(`ID` ORDER BY `ID`) FROM `Edge`"), "1,3,4");
  EXPECT_EQ(Scalar("SELECT LENGTH(`M`) FROM `Edge` WHERE `ID` = 3"), std::to_string(packet - frame - 1));
}

// The server drops the connection in the middle of a table's rows: it is
// opened again, the batch that never committed is sent again, and every
// row arrives once.
TEST_F(EngineLimitsTest, ALostConnectionIsOpenedAgainOnce) {
  OpenSource(NewDatabase("lost.mdb",
                         [](jet::DatabaseWriter& w) {
                           AddWideTable(w, "Early", 1, 3000);
                           AddWideTable(w, "Later", 1, 5);
                         }),
             {"Early", "Later"});
  engine_->SetTableType("InnoDB");
  const std::string id = Session("SELECT 1, CONNECTION_ID()");
  int yields = 0;
  engine_->Yield = [&] {
    if (++yields == 2000) Exec("KILL CONNECTION " + id);
  };
  engine_->Convert();
  EXPECT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Early`"), "3000");
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT `ID`) FROM `Early`"), "3000");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Later`"), "5");
  EXPECT_EQ(engine_->ConvertedRecords(), 3005);
  EXPECT_EQ(converted_, (std::vector<std::string>{"Early", "Later"}));

  // Between two tables: the next CREATE TABLE opens it again.
  errors_.clear();
  converted_.clear();
  Exec("DROP TABLE `Early`, `Later`");
  Reload({"Early", "Later"});
  engine_->Yield = nullptr;
  engine_->TableConverted = [&](const std::string& t) {
    converted_.push_back(t);
    if (t == "Early") Exec("KILL CONNECTION " + Session("SELECT 1, CONNECTION_ID()"));
  };
  engine_->Convert();
  EXPECT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Later`"), "5");
  EXPECT_EQ(converted_, (std::vector<std::string>{"Early", "Later"}));
}

// Two tables whose target names differ in letter case only: nothing is
// converted, and the error names both.
TEST_F(EngineLimitsTest, TwoTablesUnderOneTargetNameAreRefused) {
  OpenSource(NewDatabase("twins.mdb",
                         [](jet::DatabaseWriter& w) {
                           AddWideTable(w, "One", 1, 1);
                           AddWideTable(w, "Two", 1, 1);
                         }),
             {"One", "Two"});
  engine_->Tables()->Item("One")->SetTargetName("Same");
  engine_->Tables()->Item("Two")->SetTargetName("SAME");
  engine_->SetOverwriteTables(true);
  std::vector<std::string> events;
  engine_->ConversionStarted = [&] { events.push_back("started"); };
  engine_->ConversionFinished = [&] { events.push_back("finished"); };
  engine_->Convert();
  EXPECT_EQ(errors_, std::vector<std::string>{"The tables 'One' and 'Two' would both become the MySQL table 'SAME'; "
                                              "give each table a name of its own. Nothing was converted."});
  EXPECT_EQ(events, (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"), "0");
}

}  // namespace
}  // namespace quillory
