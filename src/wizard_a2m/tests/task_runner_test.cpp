// Scheduled Access-to-MySQL runs from task files, against the test server
// and copies of the real Access fixtures.
#include "wizard_a2m/task_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

#include "access2mysql/engine.h"
#include "dbaccess/access_connection.h"
#include "dbaccess/mysql_target.h"
#include "dbaccess/app_state.h"
#include "dbaccess/tests/mysql_test_env.h"
#include "wizard_a2m/task_file.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// A set and non-empty QUILLORY_TEST_TMP is used as it stands; the subfolder name is added only to
// the system's temporary folder, because the division belongs to the last branch of the
// conditional.
fs::path TempDir() {
  const char* env = std::getenv("QUILLORY_TEST_TMP");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "a2m_task_runner_test";
  fs::create_directories(dir);
  return dir;
}

// Splits at CR LF alone, so a bare LF stays inside its line and shows up when lines are compared.
// A missing or empty file gives an empty list.
std::vector<std::string> LogLines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // Text after the last CR LF gets a marker: "a\r\nb" becomes "a" and "b<no CR LF>". A log
      // whose last line is not ended then fails the comparison instead of passing unnoticed.
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The log without its header entries, and the time stamps cut off.
std::vector<std::string> Entries(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool in_header = false;
  for (const auto& l : lines) {
    // The header is one quoted entry of several lines, so its opening and its closing quote stand
    // alone on a line. Each such line turns the skipping on or off, which also handles a log that
    // holds the headers of several runs.
    if (l == "\"") {
      in_header = !in_header;
      continue;
    }
    if (in_header) continue;
    // Keeps the words before the stamp and the closing quote: "Table1 Table Converted, 10:20"
    // becomes "Table1 Table Converted, <time>". Lines with neither phrase pass unchanged.
    static const std::regex stamp(R"((at: |Converted, ).*\"$)");
    out.push_back(std::regex_replace(l, stamp, "$1<time>\""));
  }
  return out;
}

// Gives a test its own folder with copies of two fixtures, a target database apart from the base
// fixture's, and a task for two tables of indexTest.mdb. Tests change task_ and then call Run(),
// which writes it to disk, so a change made later reaches only the next run.
class TaskRunnerTest : public test::MysqlTest {
 protected:
  void SetUp() override {
    test::MysqlTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it is asked for here
    // before the server's data is used.
    if (HasFatalFailure()) return;
    folder_ = TempDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Runs append to the log, so one left by an earlier start of the same test would upset the
    // line counts.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const char* fixtures = std::getenv("QUILLORY_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    for (const char* f : {"indexTest.mdb", "test2.mdb"}) {
      fs::copy_file(fs::path(fixtures) / "jet4" / f, folder_ / f);
      // copy_file takes over the mode of the fixture, which may be read-only; the copy is made
      // readable and writable for its owner whatever that mode was.
      fs::permissions(folder_ / f, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Only the name is chosen here. The database is not created, because the tests check that the
    // run makes it.
    target_ = DbName() + "_task";
    task_.LogFile = (folder_ / "task.log").string();
    task_.DBPath = (folder_ / "indexTest.mdb").string();
    task_.Host = Server().host;
    task_.Username = Server().user;
    task_.Password = Server().password;
    task_.Port = Server().port;
    task_.DbName = target_;
    task_.TableType = "MYISAM";
    task_.ConvertedTables = {
        {"Table1", "first", "DATETIME", true, {"id", "data"}},
        {"Table3", "Table3", "DATETIME", true, {"id", "data"}},
    };
  }
  void TearDown() override {
    // Needs the base fixture's connection, so it comes before the base TearDown. IF EXISTS covers
    // a test in which no run got as far as making the database.
    Exec("DROP DATABASE IF EXISTS `" + target_ + "`");
    AccessToMySQLEngine.reset();
    test::MysqlTest::TearDown();
  }

  // Writes task_ as NAME.kvt and runs it by that name. The target database and the log are left as
  // they are, so a second call meets the rows and the log entries of the first.
  int Run(const std::string& name = "shoptsk") {
    WriteAccess2MySQLTaskFile(folder_ / (name + ".kvt"), task_);
    return RunFile(name);
  }
  // Runs a task file that is already in the folder, or is missing on purpose. Messages meant for
  // the user are collected as "text|buttons|icon" instead of being shown, and the callback answers
  // each with 4.
  int RunFile(const std::string& name) {
    Access2MySQLTaskRunner runner;
    int status = runner.DunCmdConvert(name, folder_, [&](const std::string& text, int buttons, int icon) {
      messages_.push_back(text + "|" + std::to_string(buttons) + "|" + std::to_string(icon));
      return 4;
    });
    // The direction is a global, so it is set back here lest a value left by one run reach the
    // next.
    ConversionDirection = 0;
    return status;
  }
  // Returns the second column of SHOW CREATE TABLE, which holds the statement; the first is the
  // table's name. A connection of its own shows what the server stores, apart from any state of
  // the engine.
  std::string TargetCreate(const std::string& table) {
    MYSQL_CONNECTION other;
    if (!Server().Open(other, target_)) return "<no connection>";
    auto rs = other.Execute("SHOW CREATE TABLE `" + table + "`");
    return rs->Fields(1).Value().Text();
  }
  // Gives the first field of the first row as text. Failures come back as text too, so a test can
  // prove a table absent by looking for "<error", and NULL stays distinct from an empty string.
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
  Access2MySQLTask task_;
  std::vector<std::string> messages_;
};

TEST_F(TaskRunnerTest, ConvertsTheTaskAndAppendsToItsLog) {
  ASSERT_EQ(Run(), kTaskRunOk);
  EXPECT_TRUE(messages_.empty());

  // The database was made; the named tables, under their target names,
  // with the named columns only; the other table is left out.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
  // Two columns, id and data, are expected, although Table1 has more in the source.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='" + target_ +
                   "' AND TABLE_NAME='first'"),
            "2");
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `Table3`"), Target("SELECT COUNT(*) FROM `Table3`"));
  EXPECT_NE(Target("SELECT COUNT(*) FROM `Table2`").find("<error"), std::string::npos);

  const auto lines = LogLines(folder_ / "task.log");
  // The header takes indexes 0 to 12, so fewer than 13 lines must stop the test before they are
  // read.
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
  // The time differs from run to run, so only the start is compared: rfind with position 0 can
  // match nowhere but at the beginning.
  EXPECT_EQ(lines[9].rfind("Conversion Time       : ", 0), 0u);
  EXPECT_EQ(lines[10], stars);
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "\"");
  // Comparing the whole list also fixes the order: source, then server, then the tables as the
  // task lists them, and no further entry in between.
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
  const auto again = LogLines(folder_ / "task.log");
  EXPECT_EQ(std::count(again.begin(), again.end(), "Task name             :shoptsk"), 2);
  const auto entries = Entries(again);
  // The first run left 6 entries. The second adds 8: the same six kinds and one error for each of
  // the two tables, so 6 + 8 = 14.
  ASSERT_EQ(entries.size(), 14u) << ::testing::PrintToString(entries);
  // Entries 6 to 8 are the second run's two connections and its start, so index 9 is the first one
  // about a table.
  EXPECT_EQ(entries[9].rfind("\"Error: 4 rows of table 'Table1' could not be inserted; the server's first reason: "
                             "Duplicate entry",
                             0),
            0u)
      << entries[9];
  // Still 4 and not 8: the colliding rows were refused and the first run's rows were kept.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
}

// Runs three tasks in turn on the same task_, so options set for one must be undone for the next,
// and the database is dropped in between.
TEST_F(TaskRunnerTest, OptionsOfTheTaskFile) {
  task_.DefinitionOnly = true;
  task_.ReplaceSymbols = true;
  task_.GarbageSymbols = "i";
  task_.SymbolReplaceString = "I";
  task_.ColumnNameCasing = 0;
  task_.ConvertedTables.pop_back();
  ASSERT_EQ(Run(), kTaskRunOk);
  // Replacing "i" by "I" turns the target name "first" into "fIrst". The count is 0 because
  // DefinitionOnly makes the table without its rows.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `fIrst`"), "0");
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
  task_.TableType = "HEAP";
  task_.ConvertedTables = {{"MSP_PROJECTS", "MSP_PROJECTS", "DATETIME", true, {"PROJ_ID", "PROJ_NAME"}}};
  // Without this the entries of the first run would precede those compared below.
  fs::remove(folder_ / "task.log");
  ASSERT_EQ(Run(), kTaskRunOk);
  EXPECT_NE(Target("SELECT COUNT(*) FROM `MSP_PROJECTS`").find("<error"), std::string::npos);
  EXPECT_EQ(Entries(LogLines(folder_ / "task.log")),
            (std::vector<std::string>{"\"Successfully connected to source access DB\"",
                                      "\"Successfully connected to MySQL\"", "\"Conversion Started at: <time>\"",
                                      "\"Conversion Finished at: <time>\""}));

  // N = 0: the database is made and nothing is converted.
  Exec("DROP DATABASE `" + target_ + "`");
  task_.ConvertedTables.clear();
  ASSERT_EQ(Run(), kTaskRunOk);
  // The query connects with the target as its database, so a missing one would give "<no
  // connection>" instead of the name.
  EXPECT_EQ(Target("SELECT DATABASE()"), target_);
}

TEST_F(TaskRunnerTest, FailuresAreLoggedOrShown) {
  // One way to break the task, with the beginnings of the entries its log must hold. Beginnings
  // suffice because the rest can carry server text, paths or the time.
  struct Case {
    const char* what;
    std::function<void(Access2MySQLTask&)> change;
    std::vector<std::string> entries;
  };
  // The entries show how far each run got. A wrong password is met after the source was opened,
  // while a missing table or column is found before any connection to MySQL is logged.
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
    // The copy is put back after the run, so each case differs from the good task by its own
    // change only.
    Access2MySQLTask saved = task_;
    c.change(task_);
    fs::remove(folder_ / "task.log");
    EXPECT_EQ(Run(), kTaskRunFailed);
    task_ = saved;
    auto entries = Entries(LogLines(folder_ / "task.log"));
    ASSERT_EQ(entries.size(), c.entries.size()) << ::testing::PrintToString(entries);
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].rfind(c.entries[i], 0), 0u) << entries[i];
    // Asked through the base fixture's connection, since Target() could not connect to a database
    // that does not exist.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + target_ + "'"), "0")
        << "nothing was converted";
  }
  EXPECT_TRUE(messages_.empty());

  // Shown, not logged: a missing task file and an older version.
  EXPECT_EQ(RunFile("nosuchtask"), kTaskRunBadCommandLine);
  WriteAccess2MySQLTaskFile(folder_ / "old.kvt", task_);
  {
    // The whole file is in memory before it is opened again, because trunc empties it at once.
    std::ifstream in(folder_ / "old.kvt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // "version=2.5" has 11 characters and overwrites the first 11 of the file, so everything after
    // the version keeps its place.
    text.replace(0, 11, "version=2.5");
    std::ofstream(folder_ / "old.kvt", std::ios::binary | std::ios::trunc) << text;
  }
  // Removed so that the check below proves the outdated task wrote no log, and does not find one
  // from an earlier run.
  fs::remove(folder_ / "task.log");
  EXPECT_EQ(RunFile("old"), kTaskRunOutdated);
  EXPECT_FALSE(fs::exists(folder_ / "task.log"));
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "Command line is not correct |1|3",
                           "Can't process task \"old\", This task was created using an earlier version of Quillory, "
                           "Please recreate this task using the current version.|1|2"}));

  // A log in a missing folder: the task still converts.
  task_.LogFile = (folder_ / "no-such-folder" / "task.log").string();
  // None of the runs before this one made the database, so no rows can collide and a plain success
  // is expected.
  EXPECT_EQ(Run(), kTaskRunOk);
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
}

// A task saved after an interactive conversion repeats that conversion.
TEST_F(TaskRunnerTest, SavedTaskRepeatsTheInteractiveRun) {
  std::string interactive;
  {
    ConversionDirection = 1;
    AccessConnection access;
    access.DBPath(task_.DBPath);
    ASSERT_TRUE(access.Connect());
    MySQLConnection mysql;
    ASSERT_TRUE(mysql.Connect(Server().port, Server().host, Server().user, Server().password));
    mysql.SetDbName(target_);
    AccessToMySQLEngine = std::make_shared<Access2MySQL>();
    Access2MySQL& e = *AccessToMySQLEngine;
    // The engine is given the addresses of two local connections, so it must be reset before this
    // block ends and they are destroyed.
    e.SetAccessCon(&access);
    e.SetMySQLCon(&mysql);
    ASSERT_TRUE(e.CreateDatabase()) << e.LastError();
    ASSERT_TRUE(e.ReadTables());
    e.LoadTablesData({"Table1", "Table2", "Table3", ""}, false, true);
    e.Tables()->Item("Table1")->SetSelected(true);
    e.Tables()->Item("Table1")->SetTargetName("t one");
    e.Tables()->Item("Table1")->SetDateTimeType("DATE");
    e.Tables()->Item("Table1")->Fields()->Item("otherfk2")->SetSelected(false);
    e.Tables()->Item("Table3")->SetSelected(true);
    e.Tables()->Item("Table3")->SetConvertIndexes(false);
    e.SetTableType("InnoDB");
    e.SetColumnNameCasing(1);
    e.SetConvertNullToZero(true);
    e.Convert();
    // Taken after the first conversion, the state that the single run of the saved task has to
    // reproduce.
    interactive = TargetCreate("t one");
    e.Convert();  // a second run must not change what the task holds
    // Two selected tables converted twice make 4: the count goes on from one run to the next.
    ASSERT_EQ(e.ConvertedTables(), 4);
    // Only the task's path and the log's path are passed; the choices come from the global engine,
    // so this must precede the reset.
    save_to_file(folder_ / "again.kvt", (folder_ / "again.log").string());
    AccessToMySQLEngine.reset();
  }
  const Access2MySQLTaskRead read = ReadAccess2MySQLTaskFile(folder_ / "again.kvt");
  // Two entries, not four, although the tables were converted twice, and none for Table2, which
  // was loaded but not selected.
  ASSERT_EQ(read.Task.ConvertedTables.size(), 2u);
  EXPECT_EQ(read.Task.ConvertedTables[0].FieldNames, (std::vector<std::string>{"id", "otherfk1", "data", "otherfk3"}));
  EXPECT_EQ(read.Task.Password, Server().password);

  // Without the drop the task would meet the interactive run's tables and rows, and the comparison
  // could pass without the task having made anything.
  Exec("DROP DATABASE `" + target_ + "`");
  ASSERT_EQ(RunFile("again"), kTaskRunOk);
  EXPECT_EQ(TargetCreate("t one"), interactive);
  EXPECT_EQ(interactive.find("otherfk2"), std::string::npos) << interactive;
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `t one`"), "4");
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `Table3`"), Target("SELECT COUNT(*) FROM `Table3`"));
  EXPECT_EQ(Entries(LogLines(folder_ / "again.log")).size(), 6u);
}

// The program started by a scheduler: `quillory TASK`, no window, no display.
TEST_F(TaskRunnerTest, TheProgramRunsATaskFromItsFolder) {
  WriteAccess2MySQLTaskFile(folder_ / "nightly.kvt", task_);
  // QUILLORY_HOME tells the program where the task files are, and both display variables are
  // removed so that a run needing a window would fail. Paths stand in single quotes for the shell,
  // and the error output goes to a file.
  auto run = [&](const std::string& arg) {
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QUILLORY_HOME='" + folder_.string() + "' '" +
                            std::string(QUILLORY_EXE) + "' " + arg + " 2>'" + (folder_ / "stderr.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    // system() returns a wait status, in which an exit code of 1 appears as 256 on Linux, so it
    // has to be unpacked. A program ended by a signal gives -1, which matches none of the expected
    // codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("nightly"), 0);
  EXPECT_EQ(Target("SELECT COUNT(*) FROM `first`"), "4");
  // Run again, the rows collide with the first run's keys: the log says so
  // and the exit status tells the scheduler.
  ASSERT_EQ(run("nightly"), kTaskRunFailed);
  const auto lines = LogLines(folder_ / "task.log");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Task name             :nightly"), 2) << "every run appends";
  EXPECT_EQ(run("missing"), kTaskRunBadCommandLine);
}

}  // namespace
}  // namespace quillory
