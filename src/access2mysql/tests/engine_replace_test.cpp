// A run that replaces an existing table ("overwrite") builds the new table
// under another name and puts it in the old one's place only when its copy
// is complete: a replacement that fails leaves the user's table as it was,
// and the log says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access2mysql/tests/engine_test_env.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using jet::Variant;

constexpr int32_t kRows = 3000;
const std::string kOldRows = "1:old 1,2:old 2";

void Ok(const jet::Status& s) { ASSERT_TRUE(s.ok()) << s.description(); }

// Items: kRows rows. Bulky: three rows, the second too large for one
// statement to the server.
fs::path MakeSource(int64_t packet) {
  return test::NewSourceDatabase(test::TempDir("a2m_engine_replace_test") / "source.mdb", [&](jet::DatabaseWriter& w) {
    Ok(w.Execute("CREATE TABLE [Items] ([ID] LONG NOT NULL, [Txt] TEXT(50), CONSTRAINT [pk] PRIMARY KEY ([ID]))"));
    for (int32_t i = 1; i <= kRows; ++i) Ok(w.InsertRow("Items", {Variant(i), Variant("new " + std::to_string(i))}));
    Ok(w.Execute("CREATE TABLE [Bulky] ([ID] LONG NOT NULL, [Txt] MEMO, CONSTRAINT [pk2] PRIMARY KEY ([ID]))"));
    Ok(w.InsertRow("Bulky", {Variant(int32_t{1}), Variant(std::string("small"))}));
    Ok(w.InsertRow("Bulky", {Variant(int32_t{2}), Variant(std::string(packet, 'x'))}));
    Ok(w.InsertRow("Bulky", {Variant(int32_t{3}), Variant(std::string("small"))}));
  });
}

class EngineReplaceTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    if (HasFatalFailure()) return;
    source_ = MakeSource(std::stoll(Scalar("SELECT @@max_allowed_packet")));
    access_.DBPath(source_.string());
    ASSERT_TRUE(access_.Connect()) << access_.LastError();
  }

  // A run of its own that converts the source table `table` into `target`,
  // replacing what is there.
  void NewRun(const std::string& table, const std::string& target, const std::string& type) {
    test::EngineTest::NewRun(table, target);
    engine_->SetTableType(type);
    engine_->SetOverwriteTables(true);
    errors_.clear();
    events_.clear();
    engine_->ConversionError = [&](const std::string& t) { errors_.push_back(t); };
    engine_->TableConverted = [&](const std::string& t) { events_.push_back("converted " + t); };
    engine_->ConversionFinished = [&] { events_.push_back("finished"); };
  }

  // The user's table: two rows.
  void MakeOldTable(const std::string& name, const std::string& type) {
    Exec("CREATE TABLE " + QuoteIdentifier(name) + " (`ID` INT NOT NULL PRIMARY KEY, `Txt` VARCHAR(50)) ENGINE=" +
         type);
    Exec("INSERT INTO " + QuoteIdentifier(name) + " VALUES (1, 'old 1'), (2, 'old 2')");
  }

  // The rows of a table as "1:old 1,2:old 2" (only the first five).
  std::string Rows(const std::string& name) {
    return Scalar("SELECT GROUP_CONCAT(`ID`, ':', `Txt` ORDER BY `ID` LIMIT 5) FROM " + QuoteIdentifier(name));
  }
  std::string TablesHere() {
    return Scalar("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME SEPARATOR '|') FROM information_schema.TABLES "
                  "WHERE TABLE_SCHEMA = DATABASE()");
  }
  // Connects the engine as an account of its own, which a test can lock.
  void ConnectAsLockableAccount() {
    if (account_.empty()) {
      account_ = "'" + DbName() + "'@'%'";
      Exec("CREATE USER " + account_ + " IDENTIFIED BY 'pw'");
      Exec("GRANT ALL PRIVILEGES ON " + QuoteIdentifier(DbName()) + ".* TO " + account_);
    }
    ASSERT_TRUE(mysql_.Connect(Server().port, Server().host, DbName(), "pw")) << mysql_.LastError();
  }
  // Ends the engine's connection and keeps it from opening again.
  void LockOutTheEngine() {
    const std::string id = Exec("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = " + QuoteText(DbName()))
                               ->Fields(0)
                               .Value()
                               .Text();
    Exec("ALTER USER " + account_ + " ACCOUNT LOCK");
    Exec("KILL CONNECTION " + id);
  }
  void TearDown() override {
    if (!account_.empty()) Exec("DROP USER IF EXISTS " + account_);
    test::EngineTest::TearDown();
  }

  fs::path source_;
  std::string account_;
  std::vector<std::string> errors_;
  std::vector<std::string> events_;
};

TEST_F(EngineReplaceTest, AFailedReplacementLeavesTheOldTable) {
  enum class Failure { kNone, kRefusedRow, kConnectionLost, kStopped, kOldReferenced };
  struct Case {
    const char* what;
    const char* type;
    Failure failure;
  };
  const Case cases[] = {
      {"complete", "InnoDB", Failure::kNone},
      {"complete", "MyISAM", Failure::kNone},
      {"a row refused", "InnoDB", Failure::kRefusedRow},
      {"a row refused", "MyISAM", Failure::kRefusedRow},
      {"the connection lost for good", "InnoDB", Failure::kConnectionLost},
      {"the connection lost for good", "MyISAM", Failure::kConnectionLost},
      {"stopped", "InnoDB", Failure::kStopped},
      {"stopped", "MyISAM", Failure::kStopped},
      {"the old table referenced by another", "InnoDB", Failure::kOldReferenced},
  };
  const std::string kept = "The MySQL table 'Kept' keeps its old contents: its replacement was not complete.";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.type);
    Exec("DROP TABLE IF EXISTS `Child`, `Kept`");
    MakeOldTable("Kept", c.type);
    if (c.failure == Failure::kOldReferenced) {
      Exec("CREATE TABLE `Child` (`P` INT, FOREIGN KEY (`P`) REFERENCES `Kept` (`ID`)) ENGINE=InnoDB");
      Exec("INSERT INTO `Child` VALUES (1)");
    }
    if (c.failure == Failure::kConnectionLost) ConnectAsLockableAccount();
    NewRun(c.failure == Failure::kRefusedRow ? "Bulky" : "Items", "Kept", c.type);
    int yields = 0;
    if (c.failure == Failure::kConnectionLost) {
      engine_->Yield = [&] {
        if (++yields == 3000) LockOutTheEngine();
      };
    } else if (c.failure == Failure::kStopped) {
      engine_->Yield = [&] {
        if (++yields == 3000) engine_->StopConversion();
      };
    }
    engine_->Convert();

    if (c.failure == Failure::kNone) {
      EXPECT_EQ(errors_, std::vector<std::string>{});
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Kept`"), std::to_string(kRows));
      EXPECT_EQ(Scalar("SELECT `Txt` FROM `Kept` WHERE `ID` = 2"), "new 2");
      EXPECT_EQ(engine_->ConvertedRecords(), kRows);
      EXPECT_EQ(events_, (std::vector<std::string>{"converted Items", "finished"}));
      EXPECT_EQ(TablesHere(), "Kept");
      continue;
    }
    EXPECT_EQ(Rows("Kept"), kOldRows);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Kept`"), "2");
    EXPECT_EQ(engine_->ConvertedRecords(), 0) << "the rows counted went with the replacement";
    ASSERT_FALSE(errors_.empty());
    switch (c.failure) {
      case Failure::kRefusedRow:
        EXPECT_EQ(errors_.size(), 2u) << ::testing::PrintToString(errors_);
        EXPECT_EQ(errors_[0].rfind("1 row of table 'Bulky' could not be inserted", 0), 0u) << errors_[0];
        EXPECT_EQ(errors_.back(), kept);
        break;
      case Failure::kConnectionLost:
        // Not even the incomplete copy can be dropped.
        ASSERT_EQ(errors_.size(), 3u) << ::testing::PrintToString(errors_);
        EXPECT_NE(errors_[1].find("the rest of its rows were not copied"), std::string::npos) << errors_[1];
        EXPECT_EQ(errors_.back().rfind("The MySQL table 'Kept' keeps its old contents: its replacement was not "
                                       "complete; its incomplete replacement 'Kept~new' could not be dropped (",
                                       0),
                  0u)
            << errors_.back();
        EXPECT_NE(errors_.back().find(") and is still in the database."), std::string::npos) << errors_.back();
        Exec("ALTER USER " + account_ + " ACCOUNT UNLOCK");
        break;
      case Failure::kStopped:
        EXPECT_EQ(errors_, std::vector<std::string>{kept});
        break;
      case Failure::kOldReferenced:
        // As when the old table cannot be dropped: the run ends there.
        EXPECT_EQ(errors_.size(), 1u) << ::testing::PrintToString(errors_);
        EXPECT_EQ(errors_[0].rfind("The MySQL table 'Kept' keeps its old contents: the old table could not be "
                                   "dropped (",
                                   0),
                  0u)
            << errors_[0];
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Child` JOIN `Kept` ON `Kept`.`ID` = `Child`.`P`"), "1");
        EXPECT_EQ(Scalar("SELECT REFERENCED_TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                         "CONSTRAINT_SCHEMA = DATABASE()"),
                  "Kept");
        break;
      case Failure::kNone:
        break;
    }
    EXPECT_EQ(events_, c.failure == Failure::kOldReferenced ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"finished"});
    const char* const left[] = {"Kept", "Kept", "Kept|Kept~new", "Kept", "Child|Kept"};
    EXPECT_EQ(TablesHere(), left[static_cast<int>(c.failure)]);
    Exec("DROP TABLE IF EXISTS `Kept~new`");
  }
}

// The interim names stay within the server's 64 characters and the file
// system's 255 bytes of a file name, are escaped, and never take a table of
// the user's that already bears one.
TEST_F(EngineReplaceTest, InterimNamesOfEveryKind) {
  const std::string longest = std::string(59, 'n') + "`'\\\xC3\xA9~";  // 64 characters
  // 50 characters that the server's file names spell in 5 bytes each: the
  // table's files take 250 bytes and their suffix.
  std::string long_file;
  for (int i = 0; i < 50; ++i) long_file += "\xE6\xBC\xA2";
  struct Case {
    std::string target;
    std::vector<std::string> users_tables;  // beside the target, untouched by the run
  };
  const Case cases[] = {
      {"Kept", {}},
      {longest, {}},
      {long_file, {}},
      {"Kept", {"Kept~new", "Kept~old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (const bool complete : {true, false}) {
      SCOPED_TRACE(complete);
      for (const std::string& t : {c.target, longest, long_file, std::string("Kept"), std::string("Kept~new"),
                                   std::string("Kept~old")}) {
        Exec("DROP TABLE IF EXISTS " + QuoteIdentifier(t));
      }
      MakeOldTable(c.target, "InnoDB");
      for (const auto& t : c.users_tables) MakeOldTable(t, "MyISAM");
      NewRun(complete ? "Items" : "Bulky", c.target, "InnoDB");
      engine_->Convert();
      if (complete) {
        EXPECT_EQ(errors_, std::vector<std::string>{});
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM " + QuoteIdentifier(c.target)), std::to_string(kRows));
      } else {
        EXPECT_EQ(Rows(c.target), kOldRows);
        EXPECT_EQ(errors_.back(),
                  "The MySQL table '" + c.target + "' keeps its old contents: its replacement was not complete.");
      }
      for (const auto& t : c.users_tables) EXPECT_EQ(Rows(t), kOldRows) << t;
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"),
                std::to_string(1 + c.users_tables.size()))
          << TablesHere();
    }
  }
}

}  // namespace
}  // namespace quillory
