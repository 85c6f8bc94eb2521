// The MySQL-to-Access task file and the command-line runner, against the
// test server: round trips, the task log and the exit statuses, and
// `quillory TASK` itself without a display.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "jet/tests/compare_readers.h"
#include "mysql2access/task_file.h"
#include "mysql2access/task_runner.h"
#include "mysql2access/tests/m2a_test_env.h"

namespace quillory::test {
namespace {

namespace fs = std::filesystem;
using jet::testing::CrLfLines;
using jet::testing::ReadFileBytes;

fs::path Folder() {
  fs::path dir = fs::path(jet::testing::TmpPath("")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TableEntry Listed(const std::string& name, const std::vector<std::string>& columns) {
  TableEntry t;
  t.Name = name;
  t.Selected = true;
  for (const auto& c : columns) {
    FieldEntry f;
    f.Name = "[" + c + "]";
    f.Selected = true;
    t.Fields.push_back(f);
  }
  t.FieldCount = t.SelectedFieldCount = static_cast<int16_t>(columns.size());
  t.Fields.emplace_back();
  return t;
}

TEST(M2ATaskFileTest, RoundTripKeepsEveryItemAndTheFileIsTheOwnersOnly) {
  const fs::path dir = Folder();
  MySQL2AccessTask task;
  task.LogFile = (dir / "a, b.log").string();
  task.Option = 1;
  task.TargetDbPath = "/data/x,y/target.mdb";
  task.TargetDbPassword = "p\r\nw%";
  task.MySqlHost = " host ";
  task.MySqlUser = "user";
  task.MySqlPassword = "\n";
  task.MySqlPort = 40000;  // above the 16-bit range
  task.MySqlDatabase = "shop";
  task.NullToZero = true;
  task.ConvertIndexes = false;
  task.Tables = {Listed("orders", {"id", "customer", "total"}), Listed("we(ird", {"a,b", "[c]", "d)"}),
                 Listed("empty", {})};
  task.Tables[0].Fields[1].Selected = false;
  WriteMySQL2AccessTaskFile(dir / "t.kvt", task);

  struct stat st {};
  ASSERT_EQ(::stat((dir / "t.kvt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto lines = CrLfLines(dir / "t.kvt");
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "True");
  EXPECT_EQ(lines[1], "v3");
  EXPECT_EQ(lines[11], "3");
  EXPECT_EQ(lines[17], "orders([id],[total])");  // plain names keep their form
  EXPECT_EQ(lines[18], "we%28ird([a%2Cb],[%5Bc%5D],[d%29])");
  EXPECT_EQ(lines[19], "empty()");

  const MySQL2AccessTaskRead read = ReadMySQL2AccessTaskFile(dir / "t.kvt");
  ASSERT_TRUE(read.Error.empty()) << read.Error;
  const MySQL2AccessTask& t = read.Task;
  EXPECT_EQ(t.LogFile, task.LogFile);
  EXPECT_EQ(t.Option, 1);
  EXPECT_EQ(t.TargetDbPath, task.TargetDbPath);
  EXPECT_EQ(t.TargetDbPassword, task.TargetDbPassword);
  EXPECT_EQ(t.MySqlHost, " host ");
  EXPECT_EQ(t.MySqlPassword, "\n");
  EXPECT_EQ(t.MySqlPort, 40000);
  EXPECT_TRUE(t.NullToZero);
  EXPECT_FALSE(t.ConvertIndexes);
  EXPECT_TRUE(t.ConvertAutoIncrement);
  ASSERT_EQ(t.Tables.size(), 3u);
  EXPECT_EQ(t.Tables[0].FieldCount, 2);
  EXPECT_EQ(t.Tables[0].Fields[1].Name, "[total]");
  EXPECT_EQ(t.Tables[1].Name, "we(ird");
  ASSERT_EQ(t.Tables[1].FieldCount, 3);
  EXPECT_EQ(t.Tables[1].Fields[0].ColumnName(), "a,b");
  EXPECT_EQ(t.Tables[1].Fields[1].ColumnName(), "[c]");
  EXPECT_EQ(t.Tables[1].Fields[2].ColumnName(), "d)");
  EXPECT_EQ(t.Tables[2].FieldCount, 0);
  EXPECT_EQ(t.Tables[2].Fields.size(), 1u);  // the spare empty record
}

// An item that is a line of its own cannot hold a line break: the file
// would read back as another task. Nothing is written then.
TEST(M2ATaskFileTest, ALineBreakInALineItemIsRefused) {
  const fs::path dir = Folder();
  std::string MySQL2AccessTask::*const items[] = {&MySQL2AccessTask::LogFile, &MySQL2AccessTask::TargetDbPath,
                                                  &MySQL2AccessTask::MySqlHost, &MySQL2AccessTask::MySqlUser,
                                                  &MySQL2AccessTask::MySqlDatabase};
  for (auto item : items) {
    for (const char* value : {"shop\r\nTrue", "a\nb"}) {
      MySQL2AccessTask task;
      task.LogFile = "/tmp/x.log";
      task.TargetDbPath = "/tmp/t.mdb";
      task.MySqlDatabase = "shop";
      task.*item = value;
      EXPECT_THROW(WriteMySQL2AccessTaskFile(dir / "t.kvt", task), std::system_error) << value;
      EXPECT_FALSE(fs::exists(dir / "t.kvt"));
    }
  }
}

TEST(M2ATaskFileTest, FilesInTheirOwnFormAndFilesThatAreWrong) {
  const fs::path dir = Folder();
  auto write = [&](const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    jet::testing::WriteFileBytes((dir / name).string(), text);
    return ReadMySQL2AccessTaskFile(dir / name);
  };
  std::vector<std::string> head = {"True", "v3", "/tmp/x.log", "0", "/tmp/t.mdb", "", "localhost", "root", "",
                                   "3306", "shop", "2", "False", "True", "False", "True", "True"};
  // Empty lines, and lines a hand edit left with blanks or tabs only,
  // carry no table.
  std::vector<std::string> ok = head;
  for (const char* l : {"", "a([x],[y])", " \t ", "b()", "", "  "}) ok.push_back(l);
  MySQL2AccessTaskRead r = write("ok.kvt", ok);
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  ASSERT_EQ(r.Task.Tables.size(), 2u);
  EXPECT_EQ(r.Task.Tables[0].Name, "a");
  EXPECT_EQ(r.Task.Tables[1].Name, "b");
  EXPECT_TRUE(r.Task.NullToEmpty);

  struct Case {
    int line;
    std::string value;
    std::string says;
  };
  const Case wrong[] = {
      {9, "65536", "port"}, {9, "abc", "port"}, {11, "3", "counts 3 tables"}, {3, "2", "line 4"}, {13, "yes", "line 14"},
  };
  for (const Case& c : wrong) {
    std::vector<std::string> lines = head;
    lines[c.line] = c.value;
    lines.push_back("a([x])");
    lines.push_back("b([y])");
    r = write("wrong.kvt", lines);
    EXPECT_NE(r.Error.find(c.says), std::string::npos) << c.value << ": " << r.Error;
  }
  // A count that disagrees with the table lines, either way.
  for (const char* count : {"0", "1", "3"}) {
    std::vector<std::string> lines = head;
    lines[11] = count;
    lines.push_back("a([x])");
    lines.push_back("b([y])");
    r = write("count.kvt", lines);
    EXPECT_NE(r.Error.find(std::string("is damaged: it counts ") + count + " tables but lists 2"), std::string::npos)
        << r.Error;
  }
  std::vector<std::string> no_paren = head;
  no_paren.push_back("a[x]");
  no_paren.push_back("b()");
  EXPECT_NE(write("paren.kvt", no_paren).Error.find("not a table line"), std::string::npos);
  r = write("short.kvt", {"True", "v3", "/tmp/x.log"});
  EXPECT_FALSE(r.ItemsRead);
  EXPECT_EQ(r.Task.LogFile, "/tmp/x.log");
}

// Blanks a hand edit leaves between the names belong to no name; blanks
// inside the brackets do.
TEST(M2ATaskFileTest, TableLinesReadAsAHandEditMeansThem) {
  struct Case {
    const char* line;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"small([id],[v])", {"id", "v"}},
      {"small([id], [v])", {"id", "v"}},
      {"small( [id] ,\t[v] )", {"id", "v"}},
      {"small([ id],[v ])", {" id", "v "}},
      {"small(id, v)", {"id", "v"}},
      {"small()", {}},
  };
  for (const Case& c : cases) {
    TableEntry t;
    ASSERT_TRUE(ParseTaskColumnListLine(c.line, &t)) << c.line;
    EXPECT_EQ(t.Name, "small");
    std::vector<std::string> columns;
    for (int j = 0; j < t.FieldCount; ++j) columns.push_back(t.Fields[j].ColumnName());
    EXPECT_EQ(columns, c.columns) << c.line;
  }
}

TEST(M2ATaskFileTest, LogCreationHeaderAndAnUnwritableLog) {
  const fs::path dir = Folder();
  WriteTaskLogCreationHeader(dir / "t.log", "nightly", "shop", "/data/t.mdb", {"a", "b"});
  const auto lines = CrLfLines(dir / "t.log");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], std::string(35, '*'));
  EXPECT_EQ(lines[1], "Quillory 3.0, nightly  log file");
  EXPECT_EQ(lines[3], "Task name              :nightly");
  EXPECT_EQ(lines[5].rfind("Task Creation time     : ", 0), 0u);
  EXPECT_EQ(lines[6], "Source MySQL database  : shop");
  EXPECT_EQ(lines[7], "Target Access database : /data/t.mdb");
  EXPECT_EQ(lines[8], "selected tables to be converted:");
  EXPECT_EQ(lines[9], std::string(18, '*'));
  EXPECT_EQ(lines[10], "a");
  EXPECT_EQ(lines[11], "b");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "");

  // A run whose log cannot be written fails before it converts anything.
  MySQL2AccessTask task;
  task.LogFile = (dir / "no" / "such" / "folder.log").string();
  task.TargetDbPath = (dir / "t.mdb").string();
  WriteMySQL2AccessTaskFile(dir / "t.kvt", task);
  EXPECT_EQ(VornCmdConvert("t", dir, nullptr), 1);
  EXPECT_FALSE(fs::exists(task.TargetDbPath));
}

class M2ARunnerTest : public M2ATest {
 protected:
  void SetUp() override {
    M2ATest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = Folder();
    Exec("CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), price DECIMAL(10,2))");
    Exec("INSERT INTO items (name, price) VALUES ('one', 1.50), ('two', NULL), ('three', 3.00)");
    Exec("CREATE TABLE notes (id INT, body TEXT)");
    Exec("INSERT INTO notes VALUES (1, 'hello')");
    task_.LogFile = (folder_ / "task.log").string();
    task_.TargetDbPath = (folder_ / "target.mdb").string();
    task_.MySqlHost = Server().host;
    task_.MySqlUser = Server().user;
    task_.MySqlPassword = Server().password;
    task_.MySqlPort = Server().port;
    task_.MySqlDatabase = DbName();
    task_.Tables = {Listed("items", {"id", "name", "price"}), Listed("notes", {"id", "body"})};
  }

  int Run(const std::string& name) {
    WriteMySQL2AccessTaskFile(folder_ / (name + ".kvt"), task_);
    messages_.clear();
    return VornCmdConvert(name, folder_, [this](const std::string& text, int, int) {
      messages_.push_back(text);
      return 1;
    });
  }

  fs::path folder_;
  MySQL2AccessTask task_;
  std::vector<std::string> messages_;
};

TEST_F(M2ARunnerTest, NewThenAppendRunsConvertAndAppendToTheLog) {
  ASSERT_EQ(Run("nightly"), 0);
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "items").rows.size(), 3u);
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "notes").rows.size(), 1u);
  auto log = CrLfLines(task_.LogFile);
  ASSERT_GE(log.size(), 13u);
  // A log that was missing gets the run header.
  EXPECT_EQ(log[0], std::string(44, '*'));
  EXPECT_EQ(log[1], "Quillory 3.0 , Scheduled Conversion Log,");
  EXPECT_EQ(log[3], "Task name              :nightly");
  EXPECT_EQ(log[4], "Conversion Type        : MySQL to Access");
  EXPECT_EQ(log[5], "Source MySQL database  : " + DbName());
  EXPECT_EQ(log[6], "Target Access database : " + task_.TargetDbPath);
  EXPECT_EQ(Count(log, "task started  at              :"), 1);
  EXPECT_EQ(Count(log, "task finished successfully  at:"), 1);
  struct stat st {};
  ASSERT_EQ(::stat(task_.LogFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Appending: the existing tables are replaced without a question, an
  // Access table of the target that the task does not list stays.
  Exec("INSERT INTO items (name, price) VALUES ('four', 4.00)");
  task_.Option = 1;
  task_.Tables.pop_back();
  ASSERT_EQ(Run("nightly"), 0);
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "items").rows.size(), 4u);
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "notes").rows.size(), 1u);
  log = CrLfLines(task_.LogFile);
  EXPECT_EQ(Count(log, std::string(44, '*')), 2) << "the header is written once";
  EXPECT_EQ(Count(log, "task started  at              :"), 2);
  EXPECT_EQ(Count(log, "task finished successfully  at:"), 2);
}

// A task lists only the columns it converts; the wizard lists them all,
// unselected ones included. A run of the task builds the table the wizard
// run of that selection built: the primary key with an unconverted column
// left out (not made stricter, refusing rows), a unique index with one made
// plain, Access names chosen with the unconverted columns in view.
TEST_F(M2ARunnerTest, ATaskRunBuildsTheTableTheWizardRunBuilt) {
  Exec("CREATE TABLE keyed (a INT NOT NULL, b INT NOT NULL, `c.d` INT, c_d VARCHAR(10), e INT, f INT, "
       "PRIMARY KEY (a, b), UNIQUE KEY u_ef (e, f), KEY k_f (f), KEY k_ae (a, e))");
  Exec("INSERT INTO keyed VALUES (1, 1, 10, 'x', 1, 1), (1, 2, 11, 'y', 1, 2), (2, 1, NULL, NULL, 2, 1), "
       "(2, 2, NULL, 'z', NULL, NULL)");
  // The wizard: b (of the key), c.d (whose Access name is c_d) and f (of
  // the unique index) unticked.
  SelectTables({"keyed"});
  TableEntry& entry = Module1::TableEntries[0];
  for (int j : {1, 2, 5}) entry.Fields[j].Selected = false;
  entry.SelectedFieldCount = 3;
  const std::string wizard_path = (folder_ / "wizard.mdb").string();
  const ConversionResult wizard = Convert(wizard_path);
  ASSERT_TRUE(wizard.Succeeded()) << wizard.Message << Joined(errors_);

  task_.Tables = {Listed("keyed", {"a", "c_d", "e"})};
  ASSERT_EQ(Run("keyed"), 0) << ReadFileBytes(task_.LogFile);

  const AccessTable by_wizard = ReadAccessTable(wizard_path, "keyed");
  const AccessTable by_task = ReadAccessTable(task_.TargetDbPath, "keyed");
  auto columns = [](const AccessTable& t) {
    std::vector<std::pair<std::string, int>> out;
    for (const jet::ColumnDef& c : t.columns) out.emplace_back(c.name, static_cast<int>(c.type));
    return out;
  };
  auto rows = [](const AccessTable& t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : t.rows) {
      out.emplace_back();
      for (const jet::Variant& v : row) out.back().push_back(v.null() ? "<null>" : v.ToText());
    }
    return out;
  };
  EXPECT_EQ(columns(by_task), columns(by_wizard));
  EXPECT_EQ(by_wizard.columns.size(), 3u);
  EXPECT_EQ(by_wizard.columns[1].name, "c_d_2");
  EXPECT_EQ(rows(by_task), rows(by_wizard));
  EXPECT_EQ(by_wizard.rows.size(), 4u);
  EXPECT_FALSE(by_task.primary_key);
  EXPECT_FALSE(by_wizard.primary_key);
  EXPECT_EQ(by_task.indexes, by_wizard.indexes);
  EXPECT_EQ(by_task.unique, by_wizard.unique);
  EXPECT_EQ(by_wizard.unique, (std::map<std::string, bool>{{"u_ef", false}, {"k_ae", false}}));
  EXPECT_EQ(Count(CrLfLines(task_.LogFile), "The primary key of table 'keyed' is left out: one of its columns is not converted"),
            1);
}

// A log that others could read is narrowed to its owner; a pipe nobody
// reads fails the run instead of hanging it.
TEST_F(M2ARunnerTest, AnExistingLogBecomesTheOwnersOnly) {
  jet::testing::WriteFileBytes(task_.LogFile, "kept\r\n");
  ASSERT_EQ(::chmod(task_.LogFile.c_str(), 0644), 0);
  ASSERT_EQ(Run("shared"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(task_.LogFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CrLfLines(task_.LogFile).front(), "kept");

  task_.LogFile = (folder_ / "pipe.log").string();
  ASSERT_EQ(::mkfifo(task_.LogFile.c_str(), 0600), 0);
  fs::remove(task_.TargetDbPath);
  EXPECT_EQ(Run("piped"), 1);
  EXPECT_FALSE(fs::exists(task_.TargetDbPath));
}

TEST_F(M2ARunnerTest, FailuresAreLoggedAndEndWithStatusOne) {
  // Append to a target that is not there: a new database is made.
  task_.Option = 1;
  ASSERT_EQ(Run("append"), 0);
  auto log = CrLfLines(task_.LogFile);
  EXPECT_EQ(Count(log, "Cant append to the Access db : ' " + task_.TargetDbPath + " ' ,database not exist"), 1);
  EXPECT_EQ(Count(log, "Wizard created database : " + task_.TargetDbPath), 1);
  EXPECT_TRUE(fs::exists(task_.TargetDbPath));

  // The server refuses the login: the existing target is left as it was.
  const std::string before = ReadFileBytes(task_.TargetDbPath);
  task_.Option = 0;
  task_.MySqlPassword = "wrong password";
  EXPECT_EQ(Run("append"), 1);
  EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == before) << "the target changed";
  log = CrLfLines(task_.LogFile);
  EXPECT_EQ(Count(log, "Conversion canceled, Reason : 'Connection failed With MySql  Database " + DbName() + "'"), 1);
  EXPECT_EQ(Count(log, "task finished successfully  at:"), 1);

  // A target whose password the task does not know.
  task_.MySqlPassword = Server().password;
  std::string locked = before;
  jet::testing::SetJet4Password(locked, u"secret");
  jet::testing::WriteFileBytes(task_.TargetDbPath, locked);
  task_.Option = 1;
  task_.TargetDbPassword = "nope";
  EXPECT_EQ(Run("append"), 1);
  EXPECT_EQ(Count(CrLfLines(task_.LogFile), "Cant Connect to Access db " + task_.TargetDbPath + ", invalid password"), 1);
  EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == locked);
  task_.TargetDbPassword = "secret";
  EXPECT_EQ(Run("append"), 0);
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "items", "secret").rows.size(), 3u);

  // A table that fails: status 1, the table named in the log, no success line.
  task_.Tables.push_back(Listed("gone", {"x"}));
  const int successes = Count(CrLfLines(task_.LogFile), "task finished successfully  at:");
  EXPECT_EQ(Run("append"), 1);
  log = CrLfLines(task_.LogFile);
  EXPECT_EQ(Count(log, "task finished successfully  at:"), successes);
  EXPECT_EQ(Count(log, "Table 'gone': its definition cannot be read"), 1);
  EXPECT_EQ(Count(log, "Conversion finished with errors: 2 tables converted, 1 failed"), 1);
}

// A target another program holds is neither replaced nor changed: the run
// fails and says so once. Any other reason a target cannot be opened is
// said as it is, once, without "in use".
TEST_F(M2ARunnerTest, ATargetInUseOrDamagedFailsWithItsOwnReasonOnce) {
  ASSERT_EQ(Run("first"), 0);
  const std::string before = ReadFileBytes(task_.TargetDbPath);
  const std::string in_use = "Could not use '" + task_.TargetDbPath + "'; file already in use. ";
  auto failure_lines = [&] {
    // What the run logged after its start entry.
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& l : CrLfLines(task_.LogFile)) {
      if (started && !l.empty()) out.push_back(l);
      started = started || l.rfind("task started", 0) == 0;
    }
    return out;
  };
  for (int16_t option : {0, 1}) {
    for (jet::testing::LockKind kind : {jet::testing::LockKind::kPosixShared, jet::testing::LockKind::kFlockExclusive}) {
      SCOPED_TRACE(std::string(jet::testing::LockName(kind)) + (option ? ", appending" : ", a new database"));
      task_.Option = option;
      jet::testing::LockHeldElsewhere lock(task_.TargetDbPath, kind);
      ASSERT_TRUE(lock.held());
      fs::remove(task_.LogFile);
      EXPECT_EQ(Run("held"), 1);
      EXPECT_EQ(failure_lines(), std::vector<std::string>{in_use});
      EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == before) << "the target changed";
    }
  }
  // Not an Access file at all.
  const std::string damaged(8192, 'x');
  jet::testing::WriteFileBytes(task_.TargetDbPath, damaged);
  task_.Option = 1;
  fs::remove(task_.LogFile);
  EXPECT_EQ(Run("damaged"), 1);
  const std::vector<std::string> said = failure_lines();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].find("in use"), std::string::npos) << said[0];
  EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == damaged);
}

// A new-database task over a password-protected file gives the new file
// the task's database password.
TEST_F(M2ARunnerTest, ANewDatabaseOverAProtectedFileGetsTheTasksPassword) {
  ASSERT_EQ(Run("first"), 0);
  std::string locked = ReadFileBytes(task_.TargetDbPath);
  jet::testing::SetJet4Password(locked, u"secret");
  jet::testing::WriteFileBytes(task_.TargetDbPath, locked);
  task_.TargetDbPassword = "secret";
  ASSERT_EQ(Run("over"), 0);
  const std::string bytes = ReadFileBytes(task_.TargetDbPath);
  jet::DatabaseHeader header;
  ASSERT_TRUE(jet::ParseHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &header).ok());
  EXPECT_EQ(header.password, "secret");
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "items", "secret").rows.size(), 3u);
}

// Log lines appended to the Access file would damage it: such a task
// fails before anything is written.
TEST_F(M2ARunnerTest, ALogThatIsTheAccessFileIsRefused) {
  ASSERT_EQ(Run("first"), 0);
  const std::string before = ReadFileBytes(task_.TargetDbPath);
  for (const fs::path& log : {fs::path(task_.TargetDbPath), folder_ / "." / "target.mdb"}) {
    for (int16_t option : {1, 0}) {
      task_.LogFile = log.string();
      task_.Option = option;
      EXPECT_EQ(Run("same"), 1) << log;
      EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == before) << log << " option " << option;
    }
  }
  // A target not there yet, named another way or through a link that leads
  // where it will be.
  task_.TargetDbPath = (folder_ / "new.mdb").string();
  fs::create_symlink(folder_ / "new.mdb", folder_ / "link-to-new.mdb");
  for (const fs::path& log : {folder_ / "gone" / ".." / "new.mdb", folder_ / "link-to-new.mdb"}) {
    task_.LogFile = log.string();
    EXPECT_EQ(Run("same"), 1) << log;
    EXPECT_FALSE(fs::exists(task_.TargetDbPath)) << log;
  }
}

// A target cut short (an interrupted copy) is refused before anything is
// written: the run fails with the reason in the log and the file stays as
// it was.
TEST_F(M2ARunnerTest, ACutShortTargetIsRefusedAndLeftAsItWas) {
  ASSERT_EQ(Run("first"), 0);
  std::string cut = ReadFileBytes(task_.TargetDbPath);
  cut.resize(cut.size() - 1000);
  jet::testing::WriteFileBytes(task_.TargetDbPath, cut);
  task_.Option = 1;
  EXPECT_EQ(Run("append"), 1);
  EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == cut) << "the target changed";
  const std::string reason = "the file is damaged or cut short: its size, " + std::to_string(cut.size()) +
                             " bytes, is not a whole number of 4096-byte pages.";
  const auto log = CrLfLines(task_.LogFile);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(reason) != std::string::npos; }),
            1);
  EXPECT_EQ(Count(log, "task finished successfully  at:"), 1);
}

// Task files a run refuses: status 1, the reason on standard error and,
// once the log is known and usable, in the log; the target (here replaced
// by every run that goes ahead) stays byte for byte as it was.
TEST_F(M2ARunnerTest, DamagedTaskFilesAreRefusedAndChangeNothing) {
  ASSERT_EQ(Run("good"), 0);
  const std::string target_before = ReadFileBytes(task_.TargetDbPath);
  WriteMySQL2AccessTaskFile(folder_ / "bad.kvt", task_);
  using Lines = std::vector<std::string>;
  const Lines good = CrLfLines(folder_ / "bad.kvt");
  ASSERT_EQ(good.size(), 19u);
  struct Case {
    std::string what;
    std::function<void(Lines&)> edit;
    std::string says;
    bool logged;
  };
  const Case cases[] = {
      {"a count of 0 with tables listed", [](Lines& l) { l[11] = "0"; }, "is damaged: it counts 0 tables but lists 2",
       true},
      {"a count above the tables listed", [](Lines& l) { l[11] = "3"; }, "it counts 3 tables but lists 2", true},
      {"no table at all",
       [](Lines& l) {
         l[11] = "0";
         l.resize(17);
       },
       "lists no table with a column to convert", true},
      {"tables without columns",
       [](Lines& l) {
         l[17] = "items()";
         l[18] = "notes()";
       },
       "lists no table with a column to convert", true},
      {"a table listed twice",
       [](Lines& l) {
         l[11] = "3";
         l.push_back("items([name])");
       },
       "is damaged: the table 'items' is listed twice, on lines 18 and 20", true},
      // Until line 2 says what the file is, its log path is not trusted.
      {"an empty version line", [](Lines& l) { l[1].clear(); }, "is damaged: its version line (line 2) is empty",
       false},
      {"binary garbage after the first line",
       [](Lines& l) { l = {"True", std::string("\x89PNG\x1A\n\0\xFF", 8), "\x01\x02"}; },
       "is damaged: its line 2 is no version: '\x89PNG\\x1A'", false},
      {"a file of one line", [](Lines& l) { l.resize(1); }, "is damaged: it ends after 1 lines", false},
      // cron starts a run in the home folder.
      {"a relative log", [](Lines& l) { l[2] = "relative-task.log"; },
       "cannot be run: The log file destination must be a full path, beginning with /: 'relative-task.log'", false},
      {"a log that is a folder", [this](Lines& l) { l[2] = folder_.string(); },
       "The log file destination is a folder", false},
      {"a relative target", [](Lines& l) { l[4] = "target.mdb"; },
       "cannot be run: the Access database must be a full path, beginning with /: 'target.mdb'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines lines = good;
    c.edit(lines);
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    jet::testing::WriteFileBytes((folder_ / "bad.kvt").string(), text);
    const size_t log_before = ReadFileBytes(task_.LogFile).size();
    ::testing::internal::CaptureStderr();
    const int status = VornCmdConvert("bad", folder_, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    const std::string logged = ReadFileBytes(task_.LogFile).substr(log_before);
    if (c.logged) {
      EXPECT_NE(logged.find(c.says), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged, "");
    }
    EXPECT_TRUE(ReadFileBytes(task_.TargetDbPath) == target_before) << "the target changed";
    EXPECT_FALSE(fs::exists("relative-task.log"));
    EXPECT_FALSE(fs::exists("target.mdb"));
  }
}

// The server's names may hold line breaks and other control characters:
// every log line and standard error show them escaped, so a crafted name
// adds no line of its own.
TEST_F(M2ARunnerTest, NamesWithControlCharactersStayOnTheirLine) {
  const std::string table = "two\nlines\rtask finished successfully  at:";
  Exec("CREATE TABLE `" + table + "` (`a\tb` INT, `c\x1B[2J` INT, gone INT)");
  Exec("INSERT INTO `" + table + "` VALUES (1, 2, 3)");
  task_.Tables = {Listed(table, {"a\tb", "c\x1B[2J", "missing\nline"})};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("names"), 1);  // a listed column the table does not have
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = ReadFileBytes(task_.LogFile);
  for (const std::string& text : {log, err}) {
    EXPECT_NE(text.find("Table 'two\\nlines\\rtask finished successfully  at:' is named 'two_lines_task finished "
                        "successfully  at:' in Access"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the column 'missing\\nline' is not in the MySQL table"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
  }
  // Every line break of the log is one the log wrote (CR LF), and no line
  // says the run finished.
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && log[at - 1] == '\r') << "a bare line feed at " << at;
  }
  for (size_t at = log.find('\r'); at != std::string::npos; at = log.find('\r', at + 1)) {
    ASSERT_TRUE(at + 1 < log.size() && log[at + 1] == '\n') << "a bare carriage return at " << at;
  }
  EXPECT_EQ(Count(CrLfLines(task_.LogFile), "task finished successfully"), 0);
}

TEST_F(M2ARunnerTest, VersionAndMissingTaskFiles) {
  WriteMySQL2AccessTaskFile(folder_ / "old.kvt", task_);
  std::string text = ReadFileBytes((folder_ / "old.kvt").string());
  text.replace(text.find("\r\nv3\r\n"), 6, "\r\nV3\r\n");
  jet::testing::WriteFileBytes((folder_ / "old.kvt").string(), text);
  messages_.clear();
  auto message = [this](const std::string& m, int, int) {
    messages_.push_back(m);
    return 1;
  };
  EXPECT_EQ(VornCmdConvert("old", folder_, message), 3);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "The task ' old 'cant be performed by this version of Quillory , you need to recreate this task "
                          "by Quillory 3.0 ");
  EXPECT_FALSE(fs::exists(task_.LogFile));
  EXPECT_EQ(VornCmdConvert("missing", folder_, message), 2);
}

// The program started by a scheduler: `quillory TASK`, no display.
TEST_F(M2ARunnerTest, TheProgramRunsATaskWithoutADisplay) {
  WriteMySQL2AccessTaskFile(folder_ / "cron.kvt", task_);
  auto run = [&](const std::string& arg) {
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QUILLORY_HOME='" + folder_.string() + "' '" +
                            std::string(QUILLORY_EXE) + "' " + arg + " 2>'" + (folder_ / "stderr.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("cron"), 0) << ReadFileBytes((folder_ / "stderr.txt").string());
  EXPECT_EQ(ReadAccessTable(task_.TargetDbPath, "items").rows.size(), 3u);
  jet::testing::ExpectSameAsOtherReaders(task_.TargetDbPath);
  // A failure goes to standard error as well as the log.
  task_.Tables.push_back(Listed("gone", {"x"}));
  WriteMySQL2AccessTaskFile(folder_ / "cron.kvt", task_);
  EXPECT_EQ(run("cron"), 1);
  EXPECT_NE(ReadFileBytes((folder_ / "stderr.txt").string()).find("Table 'gone'"), std::string::npos);
  EXPECT_EQ(run("missing"), 2);
}

}  // namespace
}  // namespace quillory::test
