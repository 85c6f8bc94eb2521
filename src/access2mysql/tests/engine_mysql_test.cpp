// The engine's target side against the test server, over a table model
// filled by hand (no source database: definitions only).
#include "access2mysql/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "access2mysql/tests/engine_test_env.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_target.h"

namespace quillory {
namespace {

std::filesystem::path TempDir() { return test::TempDir("a2m_engine_mysql_test"); }

// Binary mode keeps the bytes as written, so the \r\n that ends a log line reaches the comparison
// unchanged on every platform. A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A column as the schema loader leaves it.
struct Col {
  std::string name;
  std::string type;
  // Text as the source gives it: a length ("50"), precision and scale ("18,2"), or nothing. A
  // VARCHAR of size "0" is a memo, which becomes longtext on the server.
  std::string size;
  bool nullable = true;
  bool key = false;
  bool autoinc = false;
  // A default in the source's own syntax, such as ="none", Now(), No or #1/31/2004#. Empty means
  // that the column has no default.
  std::string dflt;
  bool selected = true;
};

// Puts a selected table in the engine's list first and then fills it through the pointer the list
// returns. That pointer is the engine's own entry: a test that calls SetSelected(false) on it
// changes what the next check or run sees. Source and target names start out equal.
std::shared_ptr<Table> AddTable(Access2MySQL& engine, const std::string& name, const std::vector<Col>& cols) {
  Table t;
  t.SetTableName(name);
  t.SetTargetName(name);
  t.SetSelected(true);
  auto stored = engine.Tables()->AddTable(t, name);
  int16_t pos = 0;
  for (const auto& c : cols) {
    field f;
    f.SetFieldName(c.name);
    f.SetDataType(c.type);
    f.SetSize(c.size);
    f.SetIsNullable(c.nullable ? "True" : "False");
    f.SetPrimaryKey(c.key);
    f.SetAutoIncrement(c.autoinc);
    // The table keeps the name of its auto-number column beside the flag on the field, so both
    // have to be set together. With two such columns the last one's name would stay.
    if (c.autoinc) stored->SetAutoIncrementField(c.name);
    f.SetHasDefault(!c.dflt.empty());
    f.SetDefaultValue(c.dflt);
    f.SetSelected(c.selected);
    // Counted up before use, so the first column is at position 1, not 0.
    f.SetOrdinalPosition(++pos);
    stored->Fields()->AddField(f, c.name);
  }
  return stored;
}

// Runs the engine against the test server and records its callbacks as text in events_, so that a
// test can check both what was reported and in which order. The tables come from AddTable, Convert
// makes them, and the results are read back with SQL through Exec, Scalar and CreateText.
class EngineMySqlTest : public test::MysqlTest {
 protected:
  void SetUp() override {
    test::MysqlTest::SetUp();
    ConversionDirection = 1;
    ASSERT_TRUE(con_.Connect(Server().port, Server().host, Server().user, Server().password));
    // The name goes into the connection before UseDatabase, which takes no argument and works with
    // the name held there.
    con_.SetDbName(DbName());
    engine_.SetMySQLCon(&con_);
    ASSERT_TRUE(engine_.UseDatabase()) << engine_.LastError();
    engine_.SetTableType("MyISAM");
    engine_.SetDefinitionOnly(true);
    engine_.ConversionStarted = [&] { events_.push_back("started"); };
    engine_.ConvertingTable = [&](const std::string& t) { events_.push_back("converting " + t); };
    engine_.TableConverted = [&](const std::string& t) { events_.push_back("converted " + t); };
    engine_.ConversionFinished = [&] { events_.push_back("finished"); };
    engine_.ConversionError = [&](const std::string& t) { events_.push_back("error " + t); };
  }

  // Gives the server's own wording of a table, which is why the tests look for fragments instead
  // of comparing whole statements. Backquotes in the name are doubled: Tick`s is asked for as
  // `Tick``s`. Column 0 of the answer is the table name, column 1 the statement.
  std::string CreateText(const std::string& table) {
    std::string quoted;
    for (char c : table) quoted += c == '`' ? std::string("``") : std::string(1, c);
    auto rs = Exec("SHOW CREATE TABLE `" + quoted + "`");
    return rs->Fields(1).Value().Text();
  }

  // Declared before the engine, which holds a pointer to it: members are destroyed in reverse
  // order, so the connection outlives its user.
  MySQLConnection con_;
  Access2MySQL engine_;
  std::vector<std::string> events_;
};

TEST(Engine, NewEngineDefaultsAndLog) {
  Access2MySQL e;
  EXPECT_EQ(e.ColumnNameCasing(), -1);
  EXPECT_EQ(e.TableNameCasing(), -1);
  EXPECT_EQ(e.ProcessedTables(), 0);
  EXPECT_EQ(e.ConvertedRecords(), 0);
  EXPECT_EQ(e.TableType(), "");
  EXPECT_FALSE(e.ConversionStartTime());
  EXPECT_EQ(e.Tables().get(), e.Tables().get());
  EXPECT_EQ(e.Tables()->Count(), 0);

  const auto log = TempDir() / "engine.log";
  std::filesystem::remove(log);
  // No path has been set yet, so nothing may be written, not even under a default name.
  e.LogInfo("nothing", true);
  EXPECT_FALSE(std::filesystem::exists(log));
  e.SetLogFilePath(log.string());
  // The second argument chooses between appending (true) and starting the file over (false):
  // "first" and the line after it end up together, then "third" replaces both. Quotes inside the
  // text are written as they are, not doubled.
  e.LogInfo("first", false);
  e.LogInfo("say \"hi\"", true);
  EXPECT_EQ(Slurp(log), "\"first\"\r\n\"say \"hi\"\"\r\n");
  e.LogInfo("third", false);
  EXPECT_EQ(Slurp(log), "\"third\"\r\n");
  e.SetLogFilePath((TempDir() / "no-such-folder" / "x.log").string());
  e.LogInfo("lost", true);  // no failure
}

TEST(Engine, NamesAndCase) {
  Access2MySQL e;
  // The symbols are a set of single characters, not one string to find: the blank and the hyphen
  // in "Order Details-2" are each replaced.
  e.SetGarbageSymbols(" -");
  e.SetSymbolReplaceString("_");
  EXPECT_EQ(e.ModifyStringSpaces("Order Details-2"), "Order_Details_2");
  e.SetGarbageSymbols("a_");
  e.SetSymbolReplaceString("_");
  EXPECT_EQ(e.ModifyStringSpaces("banana"), "b_n_n_") << "a replacement met later is replaced too";
  // With an empty replacement the symbols are simply removed. The accented letter takes more than
  // one byte in UTF-8 and has to go as a whole, with no stray byte left behind.
  e.SetSymbolReplaceString("");
  e.SetGarbageSymbols("é ");
  EXPECT_EQ(e.ModifyStringSpaces("Café au lait"), "Cafaulait");

  Table t;
  field f;
  f.SetFieldName("cUSTOMER id");
  t.Fields()->AddField(f, "k");
  const struct {
    int16_t casing;
    const char* name;
  } cases[] = {{0, "CUSTOMER ID"}, {1, "customer id"}, {2, "Customer id"}, {-1, "Customer id"}};
  // The cases run in order on one and the same field. -1 leaves the target name alone, so its row
  // expects what casing 2 produced just before; moved elsewhere in the table it would need another
  // expected name.
  for (const auto& c : cases) {
    e.SetColumnNameCasing(c.casing);
    e.CheckNameCase(t);
    EXPECT_EQ(t.Fields()->Item(1)->TargetName(), c.name) << c.casing;
  }
  // Only the target name follows the casing; the source name keeps its spelling through all four
  // passes.
  EXPECT_EQ(t.Fields()->Item(1)->FieldName(), "cUSTOMER id");
}

TEST(Engine, HeapCheck) {
  const std::string text_msg =
      "One or more of your selected tables contains Text/Blob column(s) which are not supported in HEAP tables.";
  const std::string auto_msg =
      "One or more of your selected tables contains 'AutoNumber' column(s) which are not supported in HEAP tables.";
  Access2MySQL e;
  // A table HEAP can hold: a VARCHAR with a real length and a DECIMAL are no conflict, unlike the
  // memo (size "0") in the next one.
  AddTable(e, "Plain", {{"A", "LONG"}, {"B", "DATETIME"}, {"C", "VARCHAR", "50"}, {"D", "DECIMAL", "18,2"}});
  auto memo = AddTable(e, "Memo", {{"A", "LONG"}, {"N", "VARCHAR", "0"}});
  // The auto-number column is not selected and stands before a memo column, so this table shows
  // both that unselected columns count and that the first conflict picks the message.
  auto counter = AddTable(e, "Counter", {{"ID", "LONG", "", false, true, true, "", false}, {"N", "VARCHAR", "0"}});
  auto ignored = AddTable(e, "Ignored", {{"B", "LONGBINARY"}});
  ignored->SetSelected(false);

  // The type is compared with its case: "heap" is not taken for HEAP, so the check passes and no
  // table is excluded.
  e.SetTableType("heap");
  EXPECT_EQ(e.CheckTableType(), "OK");
  e.ExcludeConflictedTables();
  EXPECT_TRUE(memo->Selected());

  e.SetTableType("HEAP");
  EXPECT_EQ(e.CheckTableType(), text_msg);
  // With Memo out of the way, Counter is the next selected table with a conflict, and the message
  // changes from the text one to the auto-number one.
  memo->SetSelected(false);
  EXPECT_EQ(e.CheckTableType(), auto_msg) << "the first conflicting column decides, selected or not";
  memo->SetSelected(true);
  // Deselects each table in conflict and leaves Plain alone, after which the same check answers
  // OK. Ignored holds a blob but was never selected, so it does not count.
  e.ExcludeConflictedTables();
  EXPECT_TRUE(e.Tables()->Item("Plain")->Selected());
  EXPECT_FALSE(memo->Selected());
  EXPECT_FALSE(counter->Selected());
  EXPECT_EQ(e.CheckTableType(), "OK");
}

TEST_F(EngineMySqlTest, DatabaseStatements) {
  const std::string other = DbName() + "_new";
  con_.SetDbName(other);
  ASSERT_TRUE(engine_.CreateDatabase()) << engine_.LastError();
  EXPECT_EQ(Scalar("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + other +
                   "'"),
            "utf8mb4");
  // A marker that shows whether the next call writes an error text. Creating a database that
  // exists replaces it; dropping one that does not exist returns false and leaves it standing.
  engine_.SetLastError("kept");
  EXPECT_FALSE(engine_.CreateDatabase());
  EXPECT_EQ(engine_.LastError(), "Database \"" + other + "\" already exists");

  EXPECT_TRUE(engine_.DropDatabase(other));
  engine_.SetLastError("kept");
  EXPECT_FALSE(engine_.DropDatabase(other));
  EXPECT_EQ(engine_.LastError(), "kept");
  EXPECT_FALSE(engine_.UseDatabase());
  EXPECT_NE(engine_.LastError().find("Unknown database"), std::string::npos) << engine_.LastError();

  // A name holding a backquote is one name.
  con_.SetDbName(DbName() + "_x`y");
  ASSERT_TRUE(engine_.CreateDatabase()) << engine_.LastError();
  EXPECT_TRUE(engine_.DropDatabase(DbName() + "_x`y"));
}

// The server's own databases: never dropped, and those that cannot hold
// tables get none replaced; a run into them converts nothing.
TEST_F(EngineMySqlTest, ServerDatabasesAreNotOverwritten) {
  struct Case {
    std::string db;
    bool overwriteDb;
    bool overwriteTables;
    bool refused;
  };
  // Replacing the database is refused for the server's own names, while replacing only tables is
  // still allowed in mysql. Names match without regard to case (MySQL, INFORMATION_SCHEMA) but
  // only as a whole, so mysql_copy and sysadmin pass.
  const Case cases[] = {
      {"mysql", true, true, true},
      {"MySQL", true, false, true},
      {"information_schema", true, true, true},
      {"INFORMATION_SCHEMA", false, true, true},
      {"performance_schema", false, true, true},
      {"sys", false, true, true},
      {"mysql", false, true, false},  // a database like any other for its tables
      {"sys", false, false, false},   // synchronising creates nothing it may not
      {"mysql_copy", true, true, false},
      {"sysadmin", true, true, false},
  };
  for (const Case& c : cases) {
    engine_.SetOverwriteAccessDB(c.overwriteDb);
    engine_.SetOverwriteTables(c.overwriteTables);
    const std::string why = engine_.CheckTargetDatabase(c.db);
    EXPECT_EQ(!why.empty(), c.refused) << c.db << ": " << why;
    if (c.refused) {
      // rfind with position 0 can match only at the start, so this is a "begins with" test. The
      // message quotes the name in the case it was given.
      EXPECT_EQ(why.rfind("\"" + c.db + "\" is a database of the MySQL server itself", 0), 0u) << why;
    }
  }

  // Dropping one is refused before anything is sent.
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='sys'"), "1");
  engine_.SetLastError("");
  EXPECT_FALSE(engine_.DropDatabase("sys"));
  EXPECT_NE(engine_.LastError().find("will not drop"), std::string::npos) << engine_.LastError();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='sys'"), "1");

  // A run that would overwrite one converts nothing and says why.
  AddTable(engine_, "Kept", {{"ID", "LONG"}});
  con_.SetDbName("mysql");
  engine_.SetOverwriteAccessDB(true);
  engine_.SetOverwriteTables(true);
  // Convert returns true even though it refuses: the reason comes through ConversionError, as the
  // middle one of the three events.
  ASSERT_TRUE(engine_.Convert());
  ASSERT_EQ(events_.size(), 3u) << ::testing::PrintToString(events_);
  EXPECT_EQ(events_[1].rfind("error \"mysql\" is a database of the MySQL server itself", 0), 0u) << events_[1];
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql' AND TABLE_NAME='Kept'"),
            "0");
}

TEST_F(EngineMySqlTest, CreatesTablesWithKeysTypesAndDefaults) {
  AddTable(engine_, "Orders",
           {{"ID", "LONG", "", false, true, true},
            {"Name", "VARCHAR", "50", false, false, false, "=\"none\""},
            {"Notes", "VARCHAR", "0", true, false, false, "\"x\""},
            {"Price", "CURRENCY", "", true, false, false, "0"},
            {"Created", "DATETIME", "", true, false, false, "Now()"},
            {"Paid", "BIT", "", false, false, false, "No"},
            {"Day", "DATETIME", "", true, false, false, "#1/31/2004#"},
            {"Photo", "LONGBINARY", "", false},
            {"Skipped", "LONG", "", true, false, false, "", false}});
  // B belongs to the key but is not converted. A alone need not be unique, so the table is
  // expected to get no primary key at all rather than a shortened one.
  auto partial = AddTable(engine_, "Partial Key", {{"A", "LONG", "", false, true}, {"B", "LONG", "", false, true, false, "", false}});
  AddTable(engine_, "Bad", {{"X", "NOSUCHTYPE"}});
  AddTable(engine_, "Tick`s", {{"Counter", "LONG", "", false, false, true}, {"A`b", "VARCHAR", "10"}});
  engine_.SetColumnNameCasing(1);

  ASSERT_TRUE(engine_.Convert());
  // Started and finished, plus two events for each of the four tables. Bad has an error where the
  // others have "converted", and the run goes on to the table after it.
  ASSERT_EQ(events_.size(), 10u);
  EXPECT_EQ(events_[0], "started");
  EXPECT_EQ(events_[1], "converting Orders");
  EXPECT_EQ(events_[2], "converted Orders");
  EXPECT_EQ(events_[3], "converting Partial Key");
  EXPECT_EQ(events_[4], "converted Partial Key");
  EXPECT_EQ(events_[5], "converting Bad");
  EXPECT_EQ(events_[6].rfind("error The following error occurred while creating table 'Bad' :Unknown data type", 0), 0u)
      << events_[6];
  EXPECT_EQ(events_[7], "converting Tick`s");
  EXPECT_EQ(events_[8], "converted Tick`s");
  EXPECT_EQ(events_[9], "finished");
  EXPECT_EQ(engine_.ProcessedTables(), 4);
  EXPECT_EQ(engine_.ConvertedTables(), 3);
  EXPECT_TRUE(engine_.Tables()->Item("Orders")->Converted());
  EXPECT_FALSE(engine_.Tables()->Item("Bad")->Converted());

  const std::string orders = CreateText("Orders");
  // Each fragment follows from a column above: CURRENCY gives decimal(19,4) and its default 0
  // reads 0.0000, No becomes 0, and #1/31/2004# is read month first as 2004-01-31. Column names
  // are in lower case because of casing 1.
  for (const char* part : {"`id` int(11) NOT NULL AUTO_INCREMENT", "`name` varchar(50) NOT NULL DEFAULT 'none'",
                           "`notes` longtext", "`price` decimal(19,4) DEFAULT 0.0000",
                           "`created` datetime DEFAULT current_timestamp()", "`paid` tinyint(1) NOT NULL DEFAULT 0",
                           "`day` datetime DEFAULT '2004-01-31 00:00:00'", "`photo` longblob", "PRIMARY KEY (`id`)",
                           "ENGINE=MyISAM", "CHARSET=utf8mb4"}) {
    EXPECT_NE(orders.find(part), std::string::npos) << part << "\n" << orders;
  }
  // Searched in lower case, as the column would be spelled if it had been created.
  EXPECT_EQ(orders.find("skipped"), std::string::npos);
  EXPECT_EQ(CreateText("Partial Key").find("PRIMARY KEY"), std::string::npos);
  const std::string ticks = CreateText("Tick`s");
  EXPECT_NE(ticks.find("`a``b` varchar(10)"), std::string::npos) << ticks;
  EXPECT_NE(ticks.find("KEY `counter` (`counter`)"), std::string::npos) << "an auto-number column outside the key "
                                                                           "gets a key of its own\n"
                                                                        << ticks;
  (void)partial;

  // Run again: counters go on, the record count starts over.
  events_.clear();
  // Any value but 0 will do: it shows that the run resets the record count. The table counters add
  // up instead: 3 + 3 converted, and 4 + 3 processed because Bad is now deselected.
  engine_.SetConvertedRecords(7);
  engine_.Tables()->Item("Bad")->SetSelected(false);
  engine_.SetOverwriteTables(true);
  engine_.Convert();
  EXPECT_EQ(engine_.ConvertedRecords(), 0);
  EXPECT_EQ(engine_.ConvertedTables(), 6);
  EXPECT_EQ(engine_.ProcessedTables(), 7);
}

TEST_F(EngineMySqlTest, WideTablesAndLongKeysStillFit) {
  std::vector<Col> cols;
  // In utf8mb4 a VARCHAR(255) may need 255 * 4 + 2 = 1022 bytes, so 90 of them come to 91980,
  // above MySQL's limit of 65535 bytes for a row. Some columns have to become text for the table
  // to be created.
  for (int i = 0; i < 90; ++i) cols.push_back({"T" + std::to_string(i), "VARCHAR", "255"});
  AddTable(engine_, "Wide", cols);
  AddTable(engine_, "KeyText", {{"Code", "VARCHAR", "255", false, true}, {"Other", "VARCHAR", "255", false, true}});
  ASSERT_TRUE(engine_.Convert());
  EXPECT_EQ(engine_.ConvertedTables(), 2) << ::testing::PrintToString(events_);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + DbName() +
                   "' AND TABLE_NAME='Wide'"),
            "90");
  EXPECT_NE(Scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + DbName() +
                   "' AND TABLE_NAME='Wide' AND DATA_TYPE='text'"),
            "0");
  // Two key columns of 255 * 4 = 1020 bytes exceed the 1000 bytes a MyISAM key may have. The
  // parenthesis after the name shows that only a prefix of the column is indexed.
  EXPECT_NE(CreateText("KeyText").find("PRIMARY KEY (`Code`("), std::string::npos) << CreateText("KeyText");
}

TEST_F(EngineMySqlTest, ExistingTableIsSynchronisedOrReplaced) {
  Exec("CREATE TABLE `Items` (`ID` INT, `Extra` INT) ENGINE=MyISAM");
  Exec("INSERT INTO `Items` VALUES (1, 2)");
  AddTable(engine_, "Items",
           {{"ID", "LONG"}, {"Label", "VARCHAR", "20", true, false, false, "\"n/a\""}, {"Notes", "VARCHAR", "0"},
            {"Hidden", "LONGBINARY", "", true, false, false, "", false}});

  engine_.SetDefinitionOnly(false);  // no source: no rows, but the synchronisation runs
  ASSERT_TRUE(engine_.Convert());
  EXPECT_EQ(events_, (std::vector<std::string>{"started", "converting Items", "converted Items", "finished"}));
  const std::string synced = CreateText("Items");
  // Matches both int and int(11), as servers differ in whether they show a display width.
  EXPECT_NE(synced.find("`Extra` int"), std::string::npos) << synced;
  EXPECT_NE(synced.find("`Label` varchar(20) DEFAULT 'n/a'"), std::string::npos) << synced;
  EXPECT_NE(synced.find("`Notes` longtext"), std::string::npos) << synced;
  EXPECT_NE(synced.find("`Hidden` longblob"), std::string::npos) << "unselected missing columns are added too";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Items`"), "1") << "the rows stay";
  // The run marks on each field whether the target table lacked it: only ID was there beforehand.
  for (const auto& f : *engine_.Tables()->Item("Items")->Fields()) {
    EXPECT_EQ(f->NotInTargetTable(), f->FieldName() != "ID") << f->FieldName();
  }

  // Nothing missing: no ALTER TABLE, no error.
  events_.clear();
  ASSERT_TRUE(engine_.Convert());
  EXPECT_EQ(events_, (std::vector<std::string>{"started", "converting Items", "converted Items", "finished"}));

  // Overwrite: dropped and created again.
  events_.clear();
  engine_.SetOverwriteTables(true);
  ASSERT_TRUE(engine_.Convert());
  EXPECT_EQ(CreateText("Items").find("Extra"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `Items`"), "0");
}

// A task file may hold any text as the table type and the date-time type:
// neither adds anything to the statement.
TEST_F(EngineMySqlTest, TableAndDateTimeTypesStayOneWord) {
  auto t = AddTable(engine_, "Dated", {{"When", "DATETIME"}});
  t->SetDateTimeType("DATE DEFAULT '2000-01-01'");
  ASSERT_TRUE(engine_.Convert());
  EXPECT_NE(CreateText("Dated").find("`When` datetime DEFAULT NULL"), std::string::npos) << CreateText("Dated");

  // Without this Dated would still be in the list and take part in the second run.
  engine_.Tables()->ClearAll();
  AddTable(engine_, "Typed", {{"A", "LONG"}});
  engine_.SetTableType("MyISAM DEFAULT CHARSET=latin1");
  events_.clear();
  ASSERT_TRUE(engine_.Convert());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + DbName() +
                   "' AND TABLE_COLLATION LIKE 'latin1%'"),
            "0");
  EXPECT_EQ(engine_.ConvertedTables(), 1) << "the first table only: " << ::testing::PrintToString(events_);
}

// Tables made in a database whose own default is another character set
// hold utf8mb4 all the same (with the server's collation for it), and so do
// the text columns a synchronisation adds; a utf8mb4 database keeps its own
// collation.
TEST_F(EngineMySqlTest, TablesAndAddedColumnsHoldUtf8mb4) {
  // Asked of the server, since the default collation of utf8mb4 differs between server versions.
  const std::string server_collation = Scalar(
      "SELECT DEFAULT_COLLATE_NAME FROM information_schema.CHARACTER_SETS WHERE CHARACTER_SET_NAME = 'utf8mb4'");
  struct Case {
    std::string database;  // its character set and collation
    std::string collation;  // of the tables the run makes
  };
  const Case cases[] = {
      {"CHARACTER SET latin1", server_collation},
      {"CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", "utf8mb4_bin"},
  };
  const std::string text = "æ¥æ¬ ð GrÃ¶Ã" "e";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    const std::string db = DbName() + "_cs" + std::to_string(&c - cases);
    Exec("DROP DATABASE IF EXISTS " + QuoteIdentifier(db));
    Exec("CREATE DATABASE " + QuoteIdentifier(db) + " " + c.database);
    // Made without a character set, so it takes the database's: in the first case the added text
    // columns would be latin1 unless their definitions say otherwise.
    Exec("CREATE TABLE " + QuoteIdentifier(db) + ".`Old` (`ID` INT)");
    con_.SetDbName(db);
    ASSERT_TRUE(engine_.UseDatabase()) << engine_.LastError();
    engine_.Tables()->ClearAll();
    AddTable(engine_, "New", {{"ID", "LONG"}, {"Name", "VARCHAR", "50"}, {"Notes", "VARCHAR", "0"}});
    AddTable(engine_, "Old", {{"ID", "LONG"}, {"Label", "VARCHAR", "20"}, {"Notes", "VARCHAR", "0"}});
    events_.clear();
    ASSERT_TRUE(engine_.Convert());
    // The counter runs on from case to case: 2 after the first, 4 after the second.
    EXPECT_EQ(engine_.ConvertedTables() % 2, 0) << ::testing::PrintToString(events_);
    const std::string in_db = " WHERE TABLE_SCHEMA = '" + db + "'";
    EXPECT_EQ(Scalar("SELECT TABLE_COLLATION FROM information_schema.TABLES" + in_db + " AND TABLE_NAME = 'New'"),
              c.collation);
    // Label and Notes must agree: two different collations would give a list with a comma, which
    // equals neither expected name.
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(DISTINCT COLLATION_NAME) FROM information_schema.COLUMNS" + in_db +
                     " AND TABLE_NAME = 'Old' AND COLUMN_NAME <> 'ID'"),
              c.collation == "utf8mb4_bin" ? c.collation : server_collation)
        << "the added text columns";
    for (const char* table : {"New", "Old"}) {
      Exec("INSERT INTO " + QuoteIdentifier(db) + "." + QuoteIdentifier(table) + " (`ID`, `Notes`) VALUES (1, " +
           QuoteText(text) + ")");
      EXPECT_EQ(Scalar("SELECT `Notes` FROM " + QuoteIdentifier(db) + "." + QuoteIdentifier(table)), text) << table;
    }
    Exec("DROP DATABASE " + QuoteIdentifier(db));
  }
}

// Table types the server does not offer become others (BDB and ISAM by
// their successors, HEAP by its newer name, an engine that is not there by
// the server's default when the session allows it): a note and the summary
// name the table type each table was created with.
TEST_F(EngineMySqlTest, TheTableTypeUsedIsTold) {
  struct Case {
    const char* chosen;
    bool substitution_allowed;
    const char* engine;
    const char* summary;
    const char* note;
  };
  const Case cases[] = {
      {"MYISAM", false, "MyISAM", "MYISAM", ""},
      {"InnoDB", false, "InnoDB", "InnoDB", ""},
      {"BDB", false, "InnoDB", "InnoDB (chosen: BDB)",
       "The table 'T' was created with the table type InnoDB: this server does not offer the table type BDB."},
      {"ISAM", false, "MyISAM", "MyISAM (chosen: ISAM)",
       "The table 'T' was created with the table type MyISAM: this server does not offer the table type ISAM."},
      {"HEAP", false, "MEMORY", "MEMORY (chosen: HEAP)",
       "The table 'T' was created with the table type MEMORY, the name this server gives HEAP tables."},
      {"FEDERATED", true, "InnoDB", "InnoDB (chosen: FEDERATED)",
       "The table 'T' was created with the table type InnoDB: this server does not offer the table type "
       "FEDERATED."},
  };
  std::vector<std::string> notes;
  // The callback refers to a local of this test, so the engine must not convert again once the
  // test body has ended.
  engine_.Note = [&](const std::string& text) { notes.push_back(text); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // A table left from the previous case would be synchronised and keep its old engine instead of
    // being created with the new type.
    Exec("DROP TABLE IF EXISTS `T`");
    // sql_mode belongs to a session, so it is set on the engine's own connection. Adding the word
    // again when it is already there changes nothing.
    con_.MysqlCnn->Execute(c.substitution_allowed
                               ? "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_ENGINE_SUBSTITUTION', '')"
                               : "SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_ENGINE_SUBSTITUTION')");
    engine_.Tables()->ClearAll();
    AddTable(engine_, "T", {{"A", "LONG"}});
    engine_.SetTableType(c.chosen);
    notes.clear();
    events_.clear();
    ASSERT_TRUE(engine_.Convert());
    EXPECT_EQ(events_, (std::vector<std::string>{"started", "converting T", "converted T", "finished"}));
    EXPECT_EQ(Scalar("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                     "'T'"),
              c.engine);
    EXPECT_EQ(engine_.TableTypeSummary(), c.summary);
    EXPECT_EQ(notes, *c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
  }
  // No table made: the type chosen.
  engine_.Tables()->Item("T")->SetSelected(false);
  engine_.Convert();
  // The summary describes the last run only: the InnoDB of the run before is gone, and the chosen
  // type stands alone.
  EXPECT_EQ(engine_.TableTypeSummary(), "FEDERATED");
}

// The engine compares column names with their case, the server without: ID seems to be missing
// beside id, and adding it fails. The one table reports two errors, the server's text first, and
// does not count as converted.
TEST_F(EngineMySqlTest, ColumnInAnotherCaseCountsAsMissing) {
  Exec("CREATE TABLE `T` (`id` INT) ENGINE=MyISAM");
  AddTable(engine_, "T", {{"ID", "LONG"}});
  ASSERT_TRUE(engine_.Convert());
  ASSERT_EQ(events_.size(), 5u) << ::testing::PrintToString(events_);
  EXPECT_NE(events_[2].find("Duplicate column name"), std::string::npos) << events_[2];
  EXPECT_EQ(events_[3].rfind("error The following error occurred while creating table 'T' :", 0), 0u) << events_[3];
  EXPECT_EQ(engine_.ConvertedTables(), 0);
}

}  // namespace
}  // namespace quillory
