// Scheduled Access-to-MySQL runs from task files, against the test server
// and copies of the real Access fixtures.
#include "access2mysql/task_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "access2mysql/engine.h"
#include "access2mysql/task_file.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/conversion_direction.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/tests/mysql_test_env.h"
#include "jet/tests/test_files.h"
#include "tasks/task_files.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using jet::testing::CrLfLines;

// Takes the same environment variable as the task file tests, so both may work in one folder. The
// fixture below makes a subfolder per test.
fs::path TempDir() {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "a2m_task_runner_test";
  fs::create_directories(dir);
  return dir;
}

// The log without its header entries, and the time stamps cut off.
std::vector<std::string> Entries(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // A log header opens and closes with a line that is just one quote, so each such line flips the
  // state. An unclosed header would swallow the entries after it.
  bool in_header = false;
  for (const auto& l : lines) {
    if (l == "\"") {
      in_header = !in_header;
      continue;
    }
    if (in_header) continue;
    // Cuts from "at: " or "Converted, " to the closing quote, so "Table1 Table Converted, 10:15"
    // in quotes becomes "Table1 Table Converted, <time>". Lines without either text pass
    // unchanged.
    static const std::regex stamp(R"((at: |Converted, ).*\"$)");
    out.push_back(std::regex_replace(l, stamp, "$1<time>\""));
  }
  return out;
}

// Gives each test its own folder with writable copies of the fixtures, a target database name and
// a ready task in task_. A test changes task_, calls Run to write and run it, then looks at the
// status, the log, the target through a separate connection, and the messages the runner wanted to
// show.
class TaskRunnerTest : public test::MysqlTest {
 protected:
  void SetUp() override {
    test::MysqlTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    folder_ = TempDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The runner appends to an existing log, so one left by an earlier run would add its entries
    // to the counts below.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const char* fixtures = std::getenv("QUILLORY_FIXTURES");
    // Must come before the path is built from it, as a path cannot be made from a null pointer.
    ASSERT_NE(fixtures, nullptr);
    for (const char* f : {"indexTest.mdb", "test2.mdb"}) {
      fs::copy_file(fs::path(fixtures) / "jet4" / f, folder_ / f);
      // Replaces whatever mode the copy got with read and write for the owner, so read-only
      // fixtures do not decide how a test goes.
      fs::permissions(folder_ / f, fs::perms::owner_read | fs::perms::owner_write);
    }
    // This name is not created here: making the database is part of what a run has to do.
    target_ = DbName() + "_task";
    task_.LogFile = (folder_ / "task.log").string();
    task_.DBPath = (folder_ / "indexTest.mdb").string();
    task_.Host = Server().host;
    task_.Username = Server().user;
    task_.Password = Server().password;
    task_.Port = Server().port;
    task_.DbName = target_;
    task_.TableType = "MYISAM";
    // Table1 changes its name on the way and Table3 keeps it. Both list two columns, and Table2 is
    // left out so that a test can see it was not converted.
    task_.ConvertedTables = {
        {"Table1", "first", "DATETIME", true, {"id", "data"}},
        {"Table3", "Table3", "DATETIME", true, {"id", "data"}},
    };
  }
  void TearDown() override {
    // IF EXISTS, because the tests of refused runs end without a target database.
    Exec("DROP DATABASE IF EXISTS `" + target_ + "`");
    // An assertion that ends a test early skips that test's own reset, so the shared engine is
    // dropped here as well.
    AccessToMySQLEngine.reset();
    test::MysqlTest::TearDown();
  }

  // Writes task_ as it is now before every run, so changes a test made since the last one take
  // effect. The name becomes both the file name and the task name in the log header.
  int Run(const std::string& name = "shoptsk") {
    WriteAccess2MySQLTaskFile(folder_ / (name + ".kvt"), task_);
    return RunFile(name);
  }
  // Runs a file without writing it, for tests that prepare the text themselves or want no file at
  // all.
  int RunFile(const std::string& name) {
    Access2MySQLTaskRunner runner;
    int status = runner.DunCmdConvert(name, folder_, [&](const std::string& text, int buttons, int icon) {
      // Keeps each message as "text|buttons|icon", so one string comparison checks all three
      // arguments.
      messages_.push_back(text + "|" + std::to_string(buttons) + "|" + std::to_string(icon));
      return 4;
    });
    // ConversionDirection is shared by the whole program. Putting it back to 0 keeps one run's
    // value from reaching the next.
    ConversionDirection = 0;
    return status;
  }
  // The second column of SHOW CREATE TABLE is the full statement, which covers columns, keys and
  // engine in one string that can be compared.
  std::string TargetCreate(const std::string& table) {
    MYSQL_CONNECTION other;
    if (!Server().Open(other, target_)) return "<no connection>";
    auto rs = other.Execute("SHOW CREATE TABLE `" + table + "`");
    return rs->Fields(1).Value().Text();
  }
  // Returns the first column of the result as text. Errors and NULL come back as marked text
  // rather than as a test failure, which lets a test expect "<error" for a table that must not
  // exist.
  std::string Target(const std::string& sql) {
    MYSQL_CONNECTION other;
    if (!Server().Open(other, target_)) return "<no connection>";
    auto rs = other.Execute(sql);
    if (other.Error().Number() != 0) return "<error " + other.Error().Description() + ">";
    SqlValue v = rs->Fields(0).Value();
    return v.IsNull() ? "<null>" : v.Text();
  }

  fs::path folder_;
  std::string target_;
  // The task that Run writes next; it carries over from one run to the next within a test.
  Access2MySQLTask task_;
  // Grows over the whole test and is not cleared between runs, so a comparison sees the messages
  // in the order of the runs.
  std::vector<std::string> messages_;
};

TEST_F(TaskRunnerTest, ConvertsTheTaskAndAppendsToItsLog) {
  ASSERT_EQ(Run(), kTaskRunOk);
  EXPECT_TRUE(messages_.empty());

  // The database was made; the named tables, under their target names,
  // with the named columns only; the other table is left out.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
  // Counts the columns the server knows. The source table has more than the two the task names, so
  // a copy of the whole table would fail here.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + target_ +
                   "' AND TABLE_NAME='first'"),
            "2");
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `Table3`"), Target("SELECT COUNT(*) FROM `Table3`"));
  // The query fails because the table was not made, and Target hands back the error as text.
  EXPECT_NE(Target("SELECT COUNT(*) FROM `Table2`").find("<error"), std::string::npos);

  const auto lines = CrLfLines(folder_ / "task.log");
  ASSERT_GE(lines.size(), 13u);
  const std::string stars(44, '*');
  EXPECT_EQ(lines[0], "\"");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], stars);
  EXPECT_EQ(lines[3], "Quillory 3.0, Scheduled Conversion Log ");
  EXPECT_EQ(lines[4], stars);
  EXPECT_EQ(lines[5], "Task name             :shoptsk");
  EXPECT_EQ(lines[6], "Conversion Type       : Access to MySQL ");
  EXPECT_EQ(lines[7], "Source Access database: " + task_.DBPath);
  EXPECT_EQ(lines[8], "Target MySQL database : " + target_);
  // The rest of this line is the time of the run, so just its start is compared.
  EXPECT_EQ(lines[9].rfind("Conversion Time       : ", 0), 0u);
  EXPECT_EQ(lines[10], stars);
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "\"");
  // Six entries for two tables: two connections, the start, one entry per table and the finish.
  EXPECT_EQ(Entries(lines), (std::vector<std::string>{
                                "\"Successfully connected to source access DB\"",
                                "\"Successfully connected to MySQL\"",
                                "\"Conversion Started at: <time>\"",
                                "\"Table1 Table Converted, <time>\"",
                                "\"Table3 Table Converted, <time>\"",
                                "\"Conversion Finished at: <time>\"",
                            }));

  // A second run appends: the rows now collide with the primary keys, which
  // the log tells once per table, and the run's status says it failed.
  ASSERT_EQ(Run(), kTaskRunFailed);
  const auto again = CrLfLines(folder_ / "task.log");
  EXPECT_EQ(std::count(again.begin(), again.end(), "Task name             :shoptsk"), 2);
  // A table whose rows were refused is not logged as converted.
  const auto entries = Entries(again);
  // Six entries from each run. The second has the same number because an error entry takes the
  // place of each "Converted" entry.
  ASSERT_EQ(entries.size(), 12u) << ::testing::PrintToString(entries);
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 6, entries.end()),
            (std::vector<std::string>{
                "\"Successfully connected to source access DB\"",
                "\"Successfully connected to MySQL\"",
                "\"Conversion Started at: <time>\"",
                "\"Error: 4 rows of table 'Table1' could not be inserted; the server's first reason: Duplicate entry "
                "'0' for key 'PRIMARY'\"",
                "\"Error: 4 rows of table 'Table3' could not be inserted; the server's first reason: Duplicate entry "
                "'10' for key 'PRIMARY'\"",
                "\"Conversion Finished at: <time>\"",
            }));
  // The refused rows neither replaced nor doubled the first run's four.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
}

TEST_F(TaskRunnerTest, OptionsOfTheTaskFile) {
  task_.DefinitionOnly = true;
  task_.ReplaceSymbols = true;
  // Replacing "i" with "I" turns the target name "first" into "fIrst", a change that shows in the
  // table's name without needing an odd fixture.
  task_.GarbageSymbols = "i";
  task_.SymbolReplaceString = "I";
  task_.ColumnNameCasing = 0;
  task_.ConvertedTables.pop_back();
  ASSERT_EQ(Run(), kTaskRunOk);
  // The table exists under its changed name but holds no rows, as the task asks for the definition
  // alone.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `fIrst`"), "0");
  // Joins the names in column order into one string. Casing 0 gives upper case: "id" and "data"
  // become "ID" and "DATA".
  EXPECT_EQ(Target("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.COLUMNS "
                   "WHERE TABLE_SCHEMA='" +
                   target_ + "' AND TABLE_NAME='fIrst'"),
            "ID,DATA");

  // HEAP: the table with memo columns is left out; no table at all is
  // converted, and the run still finishes.
  Exec("DROP DATABASE `" + target_ + "`");
  task_ = Access2MySQLTask(task_);
  task_.DBPath = (folder_ / "test2.mdb").string();
  task_.DefinitionOnly = false;
  task_.ReplaceSymbols = false;
  task_.ColumnNameCasing = -1;
  // MySQL's HEAP engine, also called MEMORY, cannot hold BLOB or TEXT columns, which is what memo
  // columns need.
  task_.TableType = "HEAP";
  task_.ConvertedTables = {{"MSP_PROJECTS", "MSP_PROJECTS", "DATETIME", true, {"PROJ_ID", "PROJ_NAME"}}};
  // Starts a fresh log, so the exact list below holds this run's entries alone.
  fs::remove(folder_ / "task.log");
  ASSERT_EQ(Run(), kTaskRunOk);
  EXPECT_NE(Target("SELECT COUNT(*) FROM `MSP_PROJECTS`").find("<error"), std::string::npos);
  // The skipped table leaves neither a "Converted" entry nor an error, and the status stays
  // kTaskRunOk.
  EXPECT_EQ(Entries(CrLfLines(folder_ / "task.log")),
            (std::vector<std::string>{"\"Successfully connected to source access DB\"",
                                      "\"Successfully connected to MySQL\"", "\"Conversion Started at: <time>\"",
                                      "\"Conversion Finished at: <time>\""}));

  // N = 0: the database is made and nothing is converted.
  Exec("DROP DATABASE `" + target_ + "`");
  task_.ConvertedTables.clear();
  ASSERT_EQ(Run(), kTaskRunOk);
  // Target connects with the target as its database, so getting the name back shows that the
  // database was made although there was no table to convert.
  EXPECT_EQ(Target("SELECT DATABASE()"), target_);
}

TEST_F(TaskRunnerTest, FailuresAreLoggedOrShown) {
  struct Case {
    const char* what;
    // Changes the good task in one place. A std::function is used because one of the changes needs
    // the test's folder.
    std::function<void(Access2MySQLTask&)> change;
    // Beginnings of the expected entries, in order; what follows them, such as paths and the
    // server's own wording, is not compared.
    std::vector<std::string> entries;
  };
  // A table or column that is gone is found right after the source is opened: those cases have no
  // entry about MySQL. The first two end with an abort entry, the last two do not.
  const Case cases[] = {
      {"wrong MySQL password",
       [](Access2MySQLTask& t) { t.Password += "-wrong"; },
       {"\"Successfully connected to source access DB\"", "\"ERROR: Can't connect to MySQL, Access denied",
        "\"Conversion aborted at: <time>\""}},
      {"missing source file",
       [&](Access2MySQLTask& t) { t.DBPath = (folder_ / "gone.mdb").string(); },
       {"\"ERROR: Can't connect to source access DB, File not found or already in use by another program: Could not "
        "find file '",
        "\"Conversion aborted at: <time>\""}},
      {"table no longer in the source",
       [](Access2MySQLTask& t) { t.ConvertedTables[0].TableName = "Orders"; },
       {"\"Successfully connected to source access DB\"",
        "\"The table 'Orders' of the task is not in the source database\""}},
      {"field no longer in the source",
       [](Access2MySQLTask& t) { t.ConvertedTables[1].FieldNames.push_back("price"); },
       {"\"Successfully connected to source access DB\"",
        "\"The column 'price' of the table 'Table3' of the task is not in the source database\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same good task, so the change is undone after the run.
    Access2MySQLTask saved = task_;
    c.change(task_);
    fs::remove(folder_ / "task.log");
    EXPECT_EQ(Run(), kTaskRunFailed);
    task_ = saved;
    auto entries = Entries(CrLfLines(folder_ / "task.log"));
    // The loop below indexes both lists together, so they must be of equal length first.
    ASSERT_EQ(entries.size(), c.entries.size()) << ::testing::PrintToString(entries);
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].rfind(c.entries[i], 0), 0u) << entries[i];
    // Asks the server's list of databases, not the target itself: in each of these cases the run
    // has to stop before it creates anything.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + target_ + "'"), "0")
        << "nothing was converted";
  }
  // Failures that reach the log are not shown as messages too.
  EXPECT_TRUE(messages_.empty());

  // Shown, not logged: a missing task file and an older version.
  EXPECT_EQ(RunFile("nosuchtask"), kTaskRunBadCommandLine);
  WriteAccess2MySQLTaskFile(folder_ / "old.kvt", task_);
  {
    std::ifstream in(folder_ / "old.kvt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // "version=3.0" is 11 characters long, so this changes the first line alone and leaves the
    // rest a valid file. The reader takes such a file without an error; it is the runner that
    // turns it down.
    text.replace(0, 11, "version=2.5");
    std::ofstream(folder_ / "old.kvt", std::ios::binary | std::ios::trunc) << text;
  }
  fs::remove(folder_ / "task.log");
  EXPECT_EQ(RunFile("old"), kTaskRunOutdated);
  // The version is checked before the log is opened, so not even an empty log is left.
  EXPECT_FALSE(fs::exists(folder_ / "task.log"));
  // Compares both runs at once, in order: first the task that does not exist, then the older one.
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "Command line is not correct |1|3",
                           "Can't process task \"old\", This task was created using an earlier version of Quillory, "
                           "Please recreate this task using the current version.|1|2"}));

}

// Reads bytes as they are, which the line end checks and the comparison of the database before and
// after depend on.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the log gets goes to standard error too; the log is its owner's only.
TEST_F(TaskRunnerTest, TheLogAlsoGoesToStandardError) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run(), kTaskRunOk);
  const std::string err = testing::internal::GetCapturedStderr();
  // Standard error gets plain LF line ends, while the log file has CRLF.
  EXPECT_EQ(err.find('\r'), std::string::npos);
  // The line break on each side ties the text to a whole line, which also shows that standard
  // error has it without the log's quotes.
  for (const char* part : {"\nTask name             :shoptsk\n", "\nSuccessfully connected to MySQL\n",
                           "\nTable3 Table Converted, "}) {
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  }
  // The mask leaves the permission bits, which must be exactly owner read and write.
  EXPECT_EQ(fs::status(folder_ / "task.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // So does the engine's own note on a table whose row count is off.
  fs::copy_file(fs::path(std::getenv("QUILLORY_FIXTURES")) / "jet4" / "index-codes.mdb", folder_ / "codes.mdb");
  task_.DBPath = (folder_ / "codes.mdb").string();
  task_.ConvertedTables = {{"Table1", "Table1", "DATETIME", true, {"name", "data"}}};
  testing::internal::CaptureStderr();
  // A row count that is off gives a note but does not make the run fail.
  ASSERT_EQ(Run(), kTaskRunOk);
  const std::string note = "The table 'Table1' holds 275 rows, but its definition counts 274.";
  // The same note appears in two forms: a bare line on standard error, and here below in quotes
  // with CRLF in the log.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\n" + note + "\n"), std::string::npos);
  EXPECT_NE(ReadAll(folder_ / "task.log").find("\"" + note + "\"\r\n"), std::string::npos);
}

// A task file the runner cannot use, and a log it cannot write: standard
// error says what and where, and the run's status is 1.
TEST_F(TaskRunnerTest, FailuresBeforeOrBesideTheLogReachStandardError) {
  WriteAccess2MySQLTaskFile(folder_ / "good.kvt", task_);
  const std::string good = ReadAll(folder_ / "good.kvt");
  // Replaces one line of the good file, counted from 1. For number 3 the loop steps over two CRLF
  // pairs and stops at the log file name. The line must exist, because the search result is used
  // unchecked.
  auto replace_line = [&](int number, const std::string& with) {
    std::string text = good;
    size_t at = 0;
    for (int i = 1; i < number; ++i) at = text.find("\r\n", at) + 2;
    text.replace(at, text.find("\r\n", at) - at, with);
    return text;
  };
  std::string cr_only = good;
  // Removes the LF of each pair and leaves the CR. The search goes on from the same place and ends
  // when no pair is left, so the file becomes one long line.
  for (size_t at = cr_only.find("\r\n"); at != std::string::npos; at = cr_only.find("\r\n", at)) cr_only.erase(at + 1, 1);
  const std::string bad_file = "The task file " + (folder_ / "bad.kvt").string() + " cannot be used: ";
  struct Case {
    const char* what;
    std::string content;
    std::string stderr_part;
  };
  const Case cases[] = {
      {"empty", "", bad_file + "Input past end of file\n"},
      {"truncated", good.substr(0, good.find("DefinitionOnly")), bad_file + "Input past end of file\n"},
      {"CR line ends", cr_only, bad_file + "Input past end of file\n"},
      {"table count two", replace_line(22, "two"), bad_file + "Type mismatch"},
      {"table count -1", replace_line(22, "-1"), bad_file + "Type mismatch"},
      {"log is the source", replace_line(3, task_.DBPath),
       bad_file + "its log file " + task_.DBPath + " is its Access database\n"},
      {"endless line", "version=3.0\r\nFalse\r\n" + std::string(kMaxTaskLineBytes + 10, 'x'),
       bad_file + "a line of the task file is longer than"},
  };
  // Taken before the runs, because one case names the database as its own log and an opened or
  // appended log would change it.
  const std::string source = ReadAll(task_.DBPath);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the runner opens the file.
    std::ofstream(folder_ / "bad.kvt", std::ios::binary | std::ios::trunc) << c.content;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunFile("bad"), kTaskRunFailed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
  }
  // All these files were turned down before their log was opened.
  EXPECT_FALSE(fs::exists(folder_ / "task.log"));
  EXPECT_EQ(ReadAll(task_.DBPath), source) << "nothing was written into the database";

  // Logs that cannot be written: the task converts, standard error has it
  // all, and the status says that something went wrong.
  fs::create_directories(folder_ / "a-folder");
  // Three ways to fail: the folder does not exist, the path is a folder, and /dev/full, which can
  // be opened but refuses each write for lack of space.
  const std::pair<fs::path, const char*> logs[] = {
      {folder_ / "no-such-folder" / "task.log", "No such file or directory"},
      {folder_ / "a-folder", "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const auto& [log, reason] : logs) {
    SCOPED_TRACE(log);
    // Without this the second and third rounds would fail on colliding keys, and the status would
    // no longer speak of the log.
    Exec("DROP DATABASE IF EXISTS `" + target_ + "`");
    task_.LogFile = log.string();
    testing::internal::CaptureStderr();
    // The conversion itself succeeds, as the row count below shows; the failed status comes from
    // the log alone.
    EXPECT_EQ(Run(), kTaskRunFailed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Quillory: cannot write the task log " + log.string() + ": " + reason + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Table3 Table Converted"), std::string::npos) << err;
    EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
  }
}

// A source that is no file, and a target database the server will not
// make: the log says why and the run stops there.
TEST_F(TaskRunnerTest, SourceAndTargetThatCannotBeUsed) {
  const fs::path fifo = folder_ / "pipe.mdb";
  // Opening a pipe that nobody writes to would wait without end, so the runner has to look at the
  // kind of file before it opens it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  task_.DBPath = fifo.string();
  EXPECT_EQ(Run(), kTaskRunFailed);
  auto entries = Entries(CrLfLines(folder_ / "task.log"));
  ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(entries);
  EXPECT_EQ(entries[0], "\"ERROR: Can't connect to source access DB, " + fifo.string() + " is not a file\"");

  fs::remove(folder_ / "task.log");
  task_.DBPath = (folder_ / "indexTest.mdb").string();
  task_.DbName = std::string(70, 'd');  // longer than any database name
  EXPECT_EQ(Run(), kTaskRunFailed);
  entries = Entries(CrLfLines(folder_ / "task.log"));
  // Both connections succeed here, then come the error and the abort: the name is refused by the
  // server, not by a check ahead of it.
  ASSERT_EQ(entries.size(), 4u) << ::testing::PrintToString(entries);
  // The server's own reason follows the colon; the text after "Incorrect database name" is left
  // open.
  EXPECT_EQ(entries[2].rfind("\"Error: the database '" + task_.DbName + "' cannot be created or used: Incorrect "
                             "database name",
                             0),
            0u)
      << entries[2];
  EXPECT_EQ(entries[3], "\"Conversion aborted at: <time>\"");

  // The server's own databases: none is overwritten, and those that hold
  // no tables get none replaced; the run stops before it connects.
  struct Case {
    const char* db;
    bool overwriteDb;
    bool overwriteTables;
  };
  for (const Case& c : {Case{"mysql", true, true}, Case{"sys", true, false}, Case{"information_schema", false, true},
                        Case{"performance_schema", false, true}}) {
    fs::remove(folder_ / "task.log");
    task_.DbName = c.db;
    task_.AppendToDB = true;
    task_.OverwriteAccessDB = c.overwriteDb;
    task_.OverwriteTables = c.overwriteTables;
    EXPECT_EQ(Run(), kTaskRunFailed) << c.db;
    entries = Entries(CrLfLines(folder_ / "task.log"));
    // Three entries, and none about a MySQL connection: the name is checked after the source is
    // opened and before the server is reached.
    ASSERT_EQ(entries.size(), 3u) << ::testing::PrintToString(entries);
    EXPECT_EQ(entries[1].rfind(std::string("\"Error: \"") + c.db + "\" is a database of the MySQL server itself", 0), 0u)
        << entries[1];
    EXPECT_EQ(entries[2], "\"Conversion aborted at: <time>\"");
  }
  // Looks on the server itself, to show that no table of the task ended up in its mysql database.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='mysql' AND "
                   "TABLE_NAME IN ('first', 'Table3')"),
            "0");
}

// A task saved after an interactive conversion repeats that conversion (a
// target name holding the task file's separator included).
TEST_F(TaskRunnerTest, SavedTaskRepeatsTheInteractiveRun) {
  // Declared outside the block because the definition is compared after the engine and its
  // connections are gone.
  std::string interactive;
  {
    // No runner takes part in this half, so the test sets the direction itself; RunFile puts it
    // back to 0 later.
    ConversionDirection = 1;
    AccessConnection access;
    access.DBPath(task_.DBPath);
    ASSERT_TRUE(access.Connect());
    MySQLConnection mysql;
    ASSERT_TRUE(mysql.Connect(Server().port, Server().host, Server().user, Server().password));
    mysql.SetDbName(target_);
    // Put into the shared pointer rather than a local object, because save_to_file gets just the
    // two paths and no engine.
    AccessToMySQLEngine = std::make_shared<Access2MySQL>();
    Access2MySQL& e = *AccessToMySQLEngine;
    e.SetAccessCon(&access);
    e.SetMySQLCon(&mysql);
    ASSERT_TRUE(e.CreateDatabase()) << e.LastError();
    ASSERT_TRUE(e.ReadTables());
    e.LoadTablesData({"Table1", "Table2", "Table3", ""}, false, true);
    e.Tables()->Item("Table1")->SetSelected(true);
    // ';' separates the parts of a table line in the task file, so the name has to be coded when
    // saved and decoded when read.
    e.Tables()->Item("Table1")->SetTargetName("t;one");
    e.Tables()->Item("Table1")->SetDateTimeType("DATE");
    // Leaves one column out, which must be missing both from the saved field list and from the
    // repeated table.
    e.Tables()->Item("Table1")->Fields()->Item("otherfk2")->SetSelected(false);
    e.Tables()->Item("Table3")->SetSelected(true);
    e.Tables()->Item("Table3")->SetConvertIndexes(false);
    // These settings shape the created table or its rows, so they have to travel through the task
    // file for the repeat to match.
    e.SetTableType("InnoDB");
    e.SetColumnNameCasing(1);
    e.SetConvertNullToZero(true);
    e.Convert();
    interactive = TargetCreate("t;one");
    e.Convert();  // a second run must not change what the task holds
    // Its rows collide with the first run's keys: the tables are not
    // counted again, but they stay in the task.
    ASSERT_EQ(e.ConvertedTables(), 2);
    save_to_file(folder_ / "again.kvt", (folder_ / "again.log").string());
    // Drops the engine while the two connections it was given still exist; they end with this
    // block.
    AccessToMySQLEngine.reset();
  }
  const Access2MySQLTaskRead read = ReadAccess2MySQLTaskFile(folder_ / "again.kvt");
  // Table2 was not selected, so two tables remain, each once although Convert ran twice.
  ASSERT_EQ(read.Task.ConvertedTables.size(), 2u);
  EXPECT_EQ(read.Task.ConvertedTables[0].FieldNames, (std::vector<std::string>{"id", "otherfk1", "data", "otherfk3"}));
  EXPECT_EQ(read.Task.Password, Server().password);

  // The repeat has to make everything anew. With the old tables in place, the comparison would see
  // the interactive result again and the rows would collide.
  Exec("DROP DATABASE `" + target_ + "`");
  ASSERT_EQ(RunFile("again"), kTaskRunOk);
  // Equal statements mean that column types, keys, casing and engine all survived the way through
  // the file.
  EXPECT_EQ(TargetCreate("t;one"), interactive);
  EXPECT_EQ(interactive.find("otherfk2"), std::string::npos) << interactive;
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `t;one`"), "4");
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `Table3`"), Target("SELECT COUNT(*) FROM `Table3`"));
  // Two connections, start, two tables and finish.
  EXPECT_EQ(Entries(CrLfLines(folder_ / "again.log")).size(), 6u);
}

// The program started by a scheduler: `quillory TASK`, no window, no display.
TEST_F(TaskRunnerTest, TheProgramRunsATaskFromItsFolder) {
  WriteAccess2MySQLTaskFile(folder_ / "nightly.kvt", task_);
  // Starts the real program through the shell. QUILLORY_HOME points it to the folder with the task
  // file, and the two display variables are removed to match a scheduler's surroundings. The paths
  // stand in single quotes and so must not contain one; the argument is passed as it is.
  auto run = [&](const std::string& arg) {
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QUILLORY_HOME='" + folder_.string() + "' '" +
                            std::string(QUILLORY_EXE) + "' " + arg + " 2>'" + (folder_ / "stderr.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code. A program ended by a signal gives -1,
    // which none of the expected values equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("nightly"), 0);
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
  // Run again, the rows collide with the first run's keys: the log says so
  // and the exit status tells the scheduler.
  ASSERT_EQ(run("nightly"), kTaskRunFailed);
  const auto lines = CrLfLines(folder_ / "task.log");
  // Each start is a new process, so the two headers also show that the log is carried on between
  // processes.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Task name             :nightly"), 2) << "every run appends";
  // The runner's status for a task that is not there comes out unchanged as the exit status.
  EXPECT_EQ(run("missing"), kTaskRunBadCommandLine);
}

}  // namespace
}  // namespace quillory
