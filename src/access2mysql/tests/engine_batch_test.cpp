// Rows sent many to a statement give what one row per statement gives: the
// same rows in the table, the same rows refused with the same reasons, the
// same counts and events, on tables with and without transactions.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access2mysql/tests/engine_test_env.h"
#include "dbaccess/tests/mysql_relay.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using jet::Variant;

constexpr int32_t kRows = 2500;
constexpr int kRowsPerStatement = 64;

void Ok(const jet::Status& s) { ASSERT_TRUE(s.ok()) << s.description(); }

// Rows: kRows rows; rows 100 and 1100 share the code "dup", every 97th row
// has a note longer than 5 characters, every 89th (not 97th) none.
// Packet: 300 rows, row 150 too large for one statement to the server.
// Zero: 300 rows whose auto-number keys count from 0.
fs::path MakeSource(int64_t packet) {
  return test::NewSourceDatabase(test::TempDir("a2m_engine_batch_test") / "source.mdb", [&](jet::DatabaseWriter& w) {
    const char* create =
        " ([ID] % NOT NULL, [Code] TEXT(20), [Note] TEXT(50), [Memo] MEMO, CONSTRAINT [pk%] PRIMARY KEY ([ID]))";
    for (const char* table : {"Rows", "Packet", "Zero"}) {
      std::string sql = std::string("CREATE TABLE [") + table + "]" + create;
      sql.replace(sql.find('%'), 1, std::string(table) == "Zero" ? "COUNTER" : "LONG");
      sql.replace(sql.find('%'), 1, table);
      Ok(w.Execute(sql));
    }
    for (int32_t i = 1; i <= kRows; ++i) {
      const Variant note = i % 97 == 0   ? Variant("a long note " + std::to_string(i))
                           : i % 89 == 0 ? Variant::MakeNull()
                                         : Variant("n" + std::to_string(i % 1000));
      const std::string code = i == 100 || i == 1100 ? "dup" : "c" + std::to_string(i);
      Ok(w.InsertRow("Rows", {Variant(i), Variant(code), note, Variant("m" + std::to_string(i))}));
    }
    for (int32_t i = 1; i <= 300; ++i) {
      const std::string memo = i == 150 ? std::string(packet, 'x') : "m" + std::to_string(i);
      Ok(w.InsertRow("Packet", {Variant(i), Variant("c" + std::to_string(i)), Variant("n"), Variant(memo)}));
      Ok(w.InsertRow("Zero", {Variant(i - 1), Variant("c" + std::to_string(i)), Variant("n"), Variant("m")}));
    }
  });
}

// What a run leaves and tells.
struct Outcome {
  std::string table;  // row count and a checksum of the rows, and what `also` tells
  int32_t converted = 0;
  int32_t events = 0;
  std::vector<std::string> errors;
  bool table_converted = false;
};

class EngineBatchTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    if (HasFatalFailure()) return;
    access_.DBPath(MakeSource(std::stoll(Scalar("SELECT @@max_allowed_packet"))).string());
    ASSERT_TRUE(access_.Connect()) << access_.LastError();
  }

  // Converts the source table `source` into the MySQL table T (made before
  // by `existing` when not empty) with `rows_per_statement`; `setup` may set
  // the session and bind Yield; `also` is a query whose answer joins the
  // table's.
  Outcome Run(const std::string& source, const std::string& existing, const std::string& type, int rows_per_statement,
              const std::function<void(Access2MySQL&)>& setup, const std::string& also = "") {
    Exec("DROP TABLE IF EXISTS `T`, `Log`");
    if (!existing.empty()) {
      Exec(existing + " ENGINE=" + type);
      Exec("INSERT INTO `T` (`ID`, `Code`, `Note`) VALUES (100001, 'c5', 'x'), (100002, 'c700', 'x'), "
           "(100003, 'c701', 'x'), (100004, 'c1500', 'x'), (100005, 'c2499', 'x')");
    }
    EXPECT_TRUE(mysql_.Connect(Server().port, Server().host, Server().user, Server().password));
    NewRun(source, "T");
    engine_->SetTableType(type);
    engine_->SetRowsPerStatement(rows_per_statement);
    Outcome out;
    engine_->ConversionError = [&](const std::string& t) { out.errors.push_back(t); };
    engine_->RecordConverted = [&] { ++out.events; };
    if (setup) setup(*engine_);
    engine_->Convert();
    holder_.reset();
    relay_.reset();
    out.converted = engine_->ConvertedRecords();
    out.table_converted = engine_->Tables()->Item(source)->Converted() && !engine_->StopRequested();
    out.table = Scalar("SELECT CONCAT(COUNT(*), ' rows, ', SUM(CRC32(CONCAT_WS('|', `ID`, `Code`, IFNULL(`Note`, "
                       "'<null>'), IFNULL(LENGTH(`Memo`), -1))))) FROM `T`");
    if (!also.empty()) out.table += "; " + Scalar(also);
    // What was counted is what arrived.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `T`"), std::to_string(out.converted + (existing.empty() ? 0 : 5)))
        << "rows per statement: " << rows_per_statement;
    return out;
  }


 public:
  std::string EngineConnectionId() {
    return mysql_.MysqlCnn->Execute("SELECT CONNECTION_ID()")->Fields(0).Value().Text();
  }
  void Kill(const std::string& id) { Exec("KILL CONNECTION " + id); }
  // Each row that comes into T is logged in a MyISAM table, and a row
  // without a note is refused after that.
  void AddLoggingTrigger() {
    Exec("CREATE TABLE `Log` (`ID` INT) ENGINE=MyISAM");
    Exec("CREATE TRIGGER `T_log` BEFORE INSERT ON `T` FOR EACH ROW BEGIN INSERT INTO `Log` VALUES (NEW.`ID`); "
         "IF NEW.`Note` IS NULL THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no note'; END IF; END");
  }
  // Another session's transaction that has added rows 500 and 1700 to T,
  // open until the run ends.
  void HoldRows() {
    holder_ = std::make_unique<MYSQL_CONNECTION>();
    ASSERT_TRUE(Server().Open(*holder_, DbName()));
    holder_->Execute("START TRANSACTION");
    holder_->Execute("INSERT INTO `T` (`ID`, `Code`) VALUES (500, 'held'), (1700, 'held')");
    ASSERT_EQ(holder_->Error().Number(), 0) << holder_->Error().Description();
  }
  // The engine's connection goes through a relay that loses the answer to
  // the first statement starting with `sql`, after the server ran it.
  void LoseAnswerTo(Access2MySQL& e, const std::string& sql) {
    relay_ = std::make_unique<test::MysqlRelay>(Server().port);
    relay_->LoseAnswerTo(sql, 1);
    ASSERT_TRUE(mysql_.Connect(relay_->Port(), Server().host, Server().user, Server().password));
    ASSERT_TRUE(e.UseDatabase()) << e.LastError();
  }

 private:
  std::unique_ptr<MYSQL_CONNECTION> holder_;
  std::unique_ptr<test::MysqlRelay> relay_;
};

TEST_F(EngineBatchTest, ManyRowsToAStatementGiveWhatOneRowAtATimeGives) {
  const std::string existing_unique =
      "CREATE TABLE `T` (`ID` INT NOT NULL PRIMARY KEY, `Code` VARCHAR(20) UNIQUE, `Note` VARCHAR(50), "
      "`Memo` LONGTEXT)";
  const std::string existing_narrow =
      "CREATE TABLE `T` (`ID` INT NOT NULL PRIMARY KEY, `Code` VARCHAR(20), `Note` VARCHAR(5), `Memo` LONGTEXT)";
  const std::string existing_not_null =
      "CREATE TABLE `T` (`ID` INT NOT NULL PRIMARY KEY, `Code` VARCHAR(20), `Note` VARCHAR(5) NOT NULL, `Memo` "
      "LONGTEXT)";
  const std::string existing_plain =
      "CREATE TABLE `T` (`ID` INT NOT NULL PRIMARY KEY, `Code` VARCHAR(20), `Note` VARCHAR(50), `Memo` LONGTEXT)";
  const std::string reason = "the server's first reason: ";
  struct Case {
    const char* what;
    std::string source;
    std::string existing;
    std::function<void(EngineBatchTest&, Access2MySQL&)> setup;
    // One row at a time: the rows refused and the first reason, or -1 to
    // check only that the counts match the table.
    int refused;
    std::string first_reason;
    std::string also = "";       // a query whose answer must agree too
    std::string only_type = "";  // the one table type of the case
  };
  const Case cases[] = {
      {"duplicate keys", "Rows", existing_unique, nullptr, 6, "Duplicate entry 'c5' for key 'Code'"},
      {"strict mode", "Rows", existing_narrow, nullptr, 25, "Data too long for column 'Note' at row 1"},
      {"not strict: truncation and NULL in a NOT NULL column", "Rows", existing_not_null,
       [](EngineBatchTest&, Access2MySQL& e) { e.MySQLCon()->MysqlCnn->Execute("SET SESSION sql_mode = ''"); }, 28,
       "Column 'Note' cannot be null"},
      {"a row over max_allowed_packet", "Packet", "", nullptr, 1, "the row's statement takes "},
      {"the connection killed", "Rows", "",
       [](EngineBatchTest& t, Access2MySQL& e) {
         const std::string id = t.EngineConnectionId();
         auto yields = std::make_shared<int>(0);
         e.Yield = [&t, id, yields] {
           if (++*yields == 3001) t.Kill(id);
         };
       },
       0, ""},
      {"auto-increment keys holding 0", "Zero", "", nullptr, 1, "Duplicate entry '1' for key 'PRIMARY'"},
      {"auto-increment keys holding 0, NO_AUTO_VALUE_ON_ZERO", "Zero", "",
       [](EngineBatchTest&, Access2MySQL& e) {
         e.MySQLCon()->MysqlCnn->Execute("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO')");
       },
       0, ""},
      {"a trigger that writes into a table without transactions", "Rows", existing_plain,
       [](EngineBatchTest& t, Access2MySQL&) { t.AddLoggingTrigger(); }, 28, "no note", "SELECT COUNT(*) FROM `Log`"},
      // With innodb_rollback_on_timeout (the test server's) a lock wait
      // timeout ends the whole transaction, as a deadlock does.
      {"lock wait timeouts", "Rows", existing_plain,
       [](EngineBatchTest& t, Access2MySQL& e) {
         t.HoldRows();
         e.MySQLCon()->MysqlCnn->Execute("SET SESSION innodb_lock_wait_timeout = 1");
       },
       2, "Lock wait timeout exceeded", "", "InnoDB"},
      {"the answer to a COMMIT lost", "Rows", "",
       [](EngineBatchTest& t, Access2MySQL& e) { t.LoseAnswerTo(e, "COMMIT"); }, 0, ""},
      {"the answer to an INSERT lost", "Rows", "",
       [](EngineBatchTest& t, Access2MySQL& e) { t.LoseAnswerTo(e, "INSERT"); }, 0, ""},
      {"stopped", "Rows", "",
       [](EngineBatchTest&, Access2MySQL& e) {
         auto yields = std::make_shared<int>(0);
         e.Yield = [&e, yields] {
           if (++*yields == 3001) e.StopConversion();
         };
       },
       -1, ""},
  };
  for (const char* type : {"InnoDB", "MyISAM"}) {
    for (const Case& c : cases) {
      if (!c.only_type.empty() && c.only_type != type) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + type);
      std::function<void(Access2MySQL&)> setup;
      if (c.setup) setup = [&](Access2MySQL& e) { c.setup(*this, e); };
      const Outcome one = Run(c.source, c.existing, type, 1, setup, c.also);
      const Outcome many = Run(c.source, c.existing, type, kRowsPerStatement, setup, c.also);
      if (c.refused < 0) {
        // A stop: what was counted is what the table holds.
        for (const Outcome* o : {&one, &many}) {
          EXPECT_EQ(o->table.substr(0, o->table.find(' ')), std::to_string(o->converted));
          EXPECT_EQ(o->events, o->converted);
          EXPECT_LT(o->converted, kRows);
          EXPECT_FALSE(o->table_converted);
          EXPECT_EQ(o->errors, std::vector<std::string>{});
        }
        continue;
      }
      EXPECT_EQ(many.table, one.table);
      EXPECT_EQ(many.converted, one.converted);
      EXPECT_EQ(many.events, one.events);
      EXPECT_EQ(many.errors, one.errors);
      EXPECT_EQ(many.table_converted, one.table_converted);
      // And one row at a time did what it should.
      const int32_t total = c.source == "Rows" ? kRows : 300;
      if (!c.also.empty()) {
        EXPECT_EQ(one.table.substr(one.table.find("; ")), "; " + std::to_string(total)) << c.also;
      }
      EXPECT_EQ(one.converted, total - c.refused);
      if (c.refused == 0) {
        EXPECT_EQ(one.errors, std::vector<std::string>{});
      } else {
        ASSERT_EQ(one.errors.size(), 1u) << ::testing::PrintToString(one.errors);
        const std::string head = std::to_string(c.refused) + (c.refused == 1 ? " row" : " rows") + " of table '" +
                                 c.source + "' could not be inserted; " + reason + c.first_reason;
        EXPECT_EQ(one.errors[0].substr(0, head.size()), head);
      }
    }
  }
}

// Aria keeps the row count it shows other sessions wrong after multi-row
// statements into a new table under LOCK TABLES (149 of 300 rows): its
// rows go one per statement, unlocked, and the count is right.
TEST_F(EngineBatchTest, ARunMadeAriaTableTellsItsRowCount) {
  const Outcome out = Run("Rows", "", "Aria", 1000, nullptr);
  EXPECT_EQ(out.converted, kRows);
  EXPECT_EQ(out.errors, std::vector<std::string>{});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `T`"), std::to_string(kRows));
}

}  // namespace
}  // namespace quillory
